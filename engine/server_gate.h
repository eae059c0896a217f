#pragma once

// How fast each server of a check may be asked: what the check has learnt
// of one server (requests in flight, gaps, holds, Retry-After, a learnt
// pace, unreachable or refused by the proxy) and the line of requests
// waiting for a turn there. No network: a request asks its gate before it
// is sent and tells it what came back.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace ypk {

// Answers in a row after which a server that asked to wait, or dropped
// connections, is asked at the full pace again.
inline constexpr int CalmAnswers = 8;

// How hard a check may press one server (host and port).
struct HostLimits {
    int connections = 10;                  // requests in flight at once, at least 1
    std::chrono::milliseconds interval{0}; // least gap between two requests' starts
};

// A request's turn at its server.
struct ServerTurn {
    // Given while the server was paced (one at a time, or a learnt rate).
    bool paced = false;
    std::chrono::steady_clock::time_point at{};
};

// The gate of every server of one check; any thread, one lock.
class ServerGate {
public:
    using Clock = std::chrono::steady_clock;

    explicit ServerGate(HostLimits limits) : m_limits(limits) {}

    // Waits for who's turn at server: fewer than the limit in flight there
    // (one at a time while paced, and for an https server until its first
    // answer, whose TLS session the next connections resume), its gaps
    // passed, no hold running, and no request before it in line (a request
    // asked again, firstInLine, goes before all). Nothing once abandoned()
    // is true; it is asked every 50 ms and at each wake().
    std::optional<ServerTurn> enter(const std::string& server, const void* who, bool firstInLine,
                                    const std::function<bool()>& abandoned);
    // A request that had its turn is done with it.
    void leave(const std::string& server);
    // The server's first answer is in; httpVersion is CURL_HTTP_VERSION_*'s
    // (0: not known).
    void opened(const std::string& server, long httpVersion);
    // The server answered in HTTP/1: it has no streams to share.
    bool speaksHttp1(const std::string& server) const;

    // The server asked to be left alone until then (a 429 or 503; with
    // growGap) or dropped a connection (without): no request to it starts
    // before, and from then on one at a time, with a gap that doubles at
    // each such answer (100 ms to 5 s).
    void hold(const std::string& server, Clock::time_point until, bool growGap = true);
    // A wait another check (another worker) was asked for.
    void applyHold(const std::string& server, std::chrono::system_clock::time_point until);
    // The server answered busy (429 or 503) a request whose turn began at
    // turnAt, without saying how long to wait: its pace is learnt, as
    // congestion control learns a path's: cut to 70% of the rate it was
    // taking (answers to requests under way together count once), then
    // raised a little with each second of answers. True when the pace was
    // already at its slowest: a refusal at a pace the server should bear.
    bool busy(const std::string& server, Clock::time_point turnAt);
    // The server gave an answer that was no such request to wait: the gap
    // halves, and once it is below 100 ms and CalmAnswers answers came in a
    // row, the server is paced as before it asked.
    void answered(const std::string& server);
    // A least gap between two requests' starts (its robots.txt's
    // Crawl-delay), beside the check's own.
    void setInterval(const std::string& server, std::chrono::milliseconds interval);

    // A server that could not be reached at all (not resolved, refused every
    // try, refused by the proxy) is not asked again in this check: its other
    // addresses take the same reason. True when it was not marked yet.
    bool markUnreachable(const std::string& server, const std::string& reason);
    std::optional<std::string> unreachableReason(const std::string& server) const;
    // Forgets them, for a second look at what failed.
    void forgetUnreachable();
    // True the first time a check is to tell what (a proxy out of reach,
    // which every server asked through it meets).
    bool tellOnce(const std::string& what);

    // Wakes every waiting request to ask again whether it is abandoned.
    void wake() { m_changed.notify_all(); }

private:
    struct Server {
        int inFlight = 0;
        bool throttled = false; // asked to wait: until the gap is back to 0
        bool dropping = false;  // dropped connections: until CalmAnswers in a row
        bool opened = false;    // its first answer is in
        bool http1 = false;     // answered in HTTP/1
        int calm = 0;           // answers since the last drop
        std::chrono::milliseconds gap{0};
        std::chrono::milliseconds interval{0}; // its own least gap
        Clock::time_point lastStart{};
        Clock::time_point heldUntil{};
        // The learnt pace, in requests a second (0: none learnt), when it
        // last went down and up, and the starts of the last second, from
        // which a first pace is taken.
        double rate = 0;
        Clock::time_point rateDown{};
        Clock::time_point rateUp{};
        std::deque<Clock::time_point> starts;
        std::deque<const void*> waiting;
    };
    // The earliest a request may start at state, by its gaps and holds.
    Clock::time_point allowedAt(const Server& state) const;
    int limitOf(const Server& state, const std::string& server) const;

    const HostLimits m_limits;
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::unordered_map<std::string, Server> m_servers;
    std::unordered_map<std::string, std::string> m_unreachable; // server -> reason
    std::unordered_set<std::string> m_told;
};

} // namespace ypk
