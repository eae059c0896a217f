#include "engine/server_gate.h"

#include <algorithm>

#include <curl/curl.h>

namespace ypk {

namespace {

// The slowest pace a busy server is asked at, and how fast a learnt pace
// grows back with each second of answers; past the fastest it is forgotten.
constexpr double SlowestRate = 1;
constexpr double RateDrop = 0.7;  // of the rate, at a refusal
constexpr double RateGrowth = 10; // requests a second more, each second
constexpr double FastestRate = 2000;

} // namespace

ServerGate::Clock::time_point ServerGate::allowedAt(const Server& state) const {
    using std::chrono::duration_cast;
    const auto pace =
        state.rate > 0
            ? duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / state.rate))
            : Clock::duration::zero();
    const auto gap =
        duration_cast<Clock::duration>(std::max({m_limits.interval, state.gap, state.interval}));
    return std::max(state.heldUntil, state.lastStart + std::max(gap, pace));
}

int ServerGate::limitOf(const Server& state, const std::string& server) const {
    const bool firstTls = !state.opened && server.rfind("https:", 0) == 0;
    return state.throttled || state.dropping || firstTls ? 1 : std::max(1, m_limits.connections);
}

std::optional<ServerTurn> ServerGate::enter(const std::string& server, const void* who,
                                            bool firstInLine,
                                            const std::function<bool()>& abandoned) {
    std::unique_lock lock(m_lock);
    Server& state = m_servers[server];
    // A request asked again goes first: its wait was the server's, not its
    // place in line, and it follows its last try with nothing between (a
    // server that fails every second connection answers it then).
    if (firstInLine)
        state.waiting.push_front(who);
    else
        state.waiting.push_back(who);
    for (;;) {
        if (abandoned()) {
            std::erase(state.waiting, who);
            lock.unlock();
            m_changed.notify_all(); // the next in line may be first now
            return std::nullopt;
        }
        const int limit = limitOf(state, server);
        const auto now = Clock::now();
        const auto allowed = allowedAt(state);
        const bool first = state.waiting.front() == who;
        if (first && state.inFlight < limit && now >= allowed) {
            const ServerTurn turn{state.throttled || state.dropping || state.rate > 0, now};
            state.waiting.pop_front();
            ++state.inFlight;
            state.lastStart = now;
            state.starts.push_back(now);
            while (!state.starts.empty() && now - state.starts.front() > std::chrono::seconds(1))
                state.starts.pop_front();
            lock.unlock();
            m_changed.notify_all();
            return turn;
        }
        // Short waits keep an abort prompt; a place freed wakes at once.
        auto wait = std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(50));
        if (first && state.inFlight < limit)
            wait = std::min(wait, allowed - now);
        m_changed.wait_for(lock, wait);
    }
}

void ServerGate::leave(const std::string& server) {
    {
        std::lock_guard lock(m_lock);
        const auto found = m_servers.find(server);
        if (found != m_servers.end() && found->second.inFlight > 0)
            --found->second.inFlight;
    }
    m_changed.notify_all();
}

void ServerGate::opened(const std::string& server, long httpVersion) {
    {
        std::lock_guard lock(m_lock);
        Server& state = m_servers[server];
        if (httpVersion > 0)
            state.http1 = httpVersion < CURL_HTTP_VERSION_2_0;
        if (state.opened)
            return;
        state.opened = true;
    }
    m_changed.notify_all();
}

bool ServerGate::speaksHttp1(const std::string& server) const {
    std::lock_guard lock(m_lock);
    const auto found = m_servers.find(server);
    return found != m_servers.end() && found->second.http1;
}

void ServerGate::hold(const std::string& server, Clock::time_point until, bool growGap) {
    std::lock_guard lock(m_lock);
    Server& state = m_servers[server];
    if (!growGap) {
        state.calm = 0;
        state.dropping = true;
    } else if (Clock::now() >= state.heldUntil) {
        // Answers to requests that were under way together count as one.
        state.gap = std::clamp(2 * state.gap, std::chrono::milliseconds(100),
                               std::chrono::milliseconds(5000));
        state.throttled = true;
    }
    state.heldUntil = std::max(state.heldUntil, until);
}

void ServerGate::applyHold(const std::string& server, std::chrono::system_clock::time_point until) {
    const auto left = until - std::chrono::system_clock::now();
    if (left <= left.zero())
        return;
    {
        std::lock_guard lock(m_lock);
        Server& state = m_servers[server];
        state.heldUntil = std::max(
            state.heldUntil, Clock::now() + std::chrono::duration_cast<Clock::duration>(left));
    }
    m_changed.notify_all();
}

bool ServerGate::busy(const std::string& server, Clock::time_point turnAt) {
    std::lock_guard lock(m_lock);
    Server& state = m_servers[server];
    const bool slowest = state.rate > 0 && state.rate <= SlowestRate;
    // A request that started before the last drop was sent at the old pace.
    if (turnAt <= state.rateDown && state.rate > 0)
        return slowest;
    // The rate it was taking: the pace learnt, else the starts of the last
    // second over the time they took.
    const auto now = Clock::now();
    double taking = state.rate;
    if (taking <= 0) {
        const double span =
            state.starts.empty()
                ? 1.0
                : std::max(0.01, std::chrono::duration<double>(now - state.starts.front()).count());
        taking = static_cast<double>(state.starts.size()) / span;
    }
    state.rate = std::max(SlowestRate, taking * RateDrop);
    state.rateDown = state.rateUp = now;
    m_changed.notify_all();
    return slowest;
}

void ServerGate::answered(const std::string& server) {
    std::lock_guard lock(m_lock);
    const auto found = m_servers.find(server);
    if (found == m_servers.end())
        return;
    Server& state = found->second;
    if (state.rate > 0) {
        const auto now = Clock::now();
        state.rate += RateGrowth * std::chrono::duration<double>(now - state.rateUp).count();
        state.rateUp = now;
        if (state.rate > FastestRate)
            state.rate = 0;
    }
    if (!state.throttled && !state.dropping)
        return;
    state.gap /= 2;
    if (state.gap < std::chrono::milliseconds(100)) {
        state.gap = std::chrono::milliseconds(0);
        state.throttled = false;
    }
    if (++state.calm >= CalmAnswers)
        state.dropping = false;
    m_changed.notify_all();
}

void ServerGate::setInterval(const std::string& server, std::chrono::milliseconds interval) {
    std::lock_guard lock(m_lock);
    m_servers[server].interval = interval;
}

bool ServerGate::markUnreachable(const std::string& server, const std::string& reason) {
    std::lock_guard lock(m_lock);
    return m_unreachable.emplace(server, reason).second;
}

std::optional<std::string> ServerGate::unreachableReason(const std::string& server) const {
    std::lock_guard lock(m_lock);
    const auto found = m_unreachable.find(server);
    if (found == m_unreachable.end())
        return std::nullopt;
    return found->second;
}

bool ServerGate::tellOnce(const std::string& what) {
    std::lock_guard lock(m_lock);
    return m_told.insert(what).second;
}

void ServerGate::forgetUnreachable() {
    std::lock_guard lock(m_lock);
    m_unreachable.clear();
}

} // namespace ypk
