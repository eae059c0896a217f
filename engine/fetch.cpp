#include "engine/fetch.h"

#include <algorithm>
#include <ctime>

#include <curl/curl.h>

#include "engine/address.h"
#include "engine/text.h"

namespace ypk {

namespace {

using Clock = std::chrono::steady_clock;

// A header text read as a 64-bit integer; nothing for anything else.
std::optional<std::int64_t> toInt64(const std::string& text) {
    const std::string trimmed = trimText(text);
    std::size_t pos = 0;
    bool negative = false;
    if (pos < trimmed.size() && (trimmed[pos] == '+' || trimmed[pos] == '-'))
        negative = trimmed[pos++] == '-';
    if (pos == trimmed.size())
        return std::nullopt;
    std::uint64_t value = 0;
    const std::uint64_t limit = negative ? std::uint64_t(INT64_MAX) + 1 : INT64_MAX;
    for (; pos < trimmed.size(); ++pos) {
        const char c = trimmed[pos];
        if (c < '0' || c > '9')
            return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (limit - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return negative ? static_cast<std::int64_t>(0 - value) : static_cast<std::int64_t>(value);
}

// An HTTP date ("Tue, 15 Dec 2026 08:30:00 GMT") as seconds since 1970;
// nothing when it is none. libcurl's parser reads no time zone setting, so
// that readers may call it at once (mktime would share the zone's state).
std::optional<std::int64_t> httpDate(const std::string& text) {
    const time_t when = curl_getdate(text.c_str(), nullptr);
    if (when == -1)
        return std::nullopt;
    return static_cast<std::int64_t>(when);
}

// How long a server that answered 429 or 503 asks to be left alone:
// Retry-After in seconds or as an HTTP date; nothing when absent or
// unreadable. Never negative; a far date stays far.
std::optional<std::chrono::milliseconds> retryAfter(const HttpRequest& request) {
    using namespace std::chrono;
    const std::optional<std::string> header = request.header("Retry-After");
    if (!header)
        return std::nullopt;
    const std::string text = trimText(*header);
    if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos) {
        // Beyond a year every wait is as long as any other.
        return text.size() > 8 ? hours(24 * 366) : seconds(std::stol(text));
    }
    if (const std::optional<std::int64_t> when = httpDate(text)) {
        const std::int64_t ms =
            *when * 1000 -
            duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
        return milliseconds(std::clamp<std::int64_t>(ms, 0, std::int64_t(24) * 366 * 3600 * 1000));
    }
    return std::nullopt;
}

// Pages that stand between a checker and the page asked for: a challenge
// for browsers, a captcha. Looked for in the start of a 403 or 503 page.
bool looksLikeBotWall(std::string_view body) {
    const std::string lower = lowerAscii(body);
    for (const char* marker :
         {"cf-chl", "challenge-platform", "captcha", "just a moment...", "checking your browser",
          "ddos protection by", "_incapsula_resource", "px-captcha"}) {
        if (lower.find(marker) != std::string::npos)
            return true;
    }
    return false;
}

// Pause before asking again a server that gave no answer: 250 ms, then 500.
std::chrono::milliseconds noAnswerPause(int failures) {
    return std::chrono::milliseconds(250 << std::min(failures - 1, 4));
}

} // namespace

std::optional<UrlStatus> statusFor(const FetchOutcome& outcome) {
    switch (outcome.kind) {
    case FetchOutcome::Kind::Answered:
        return outcome.code == 200 || outcome.code == 302 ? UrlStatus::Ok : UrlStatus::Lost;
    case FetchOutcome::Kind::TimedOut:
        return UrlStatus::TimedOut;
    case FetchOutcome::Kind::Unverified:
        return UrlStatus::Unverified;
    case FetchOutcome::Kind::Stopped:
        return std::nullopt;
    case FetchOutcome::Kind::NoAnswer:
    case FetchOutcome::Kind::BadLength:
    case FetchOutcome::Kind::Unreadable:
        break;
    }
    return UrlStatus::Lost;
}

// ---------------------------------------------------------------- RequestSlot

void RequestSlot::set(std::shared_ptr<HttpRequest> request) {
    std::lock_guard lock(m_lock);
    m_request = std::move(request);
}

std::shared_ptr<HttpRequest> RequestSlot::current() const {
    std::lock_guard lock(m_lock);
    return m_request;
}

void RequestSlot::close() {
    std::shared_ptr<HttpRequest> request;
    {
        std::lock_guard lock(m_lock);
        request.swap(m_request);
    }
    if (request)
        request->abort();
}

void RequestSlot::release() {
    std::shared_ptr<HttpRequest> request;
    {
        std::lock_guard lock(m_lock);
        request.swap(m_request);
    }
    // The last owner lets it go here, on the thread that used its handles.
}

void FetchClock::passedGate(Clock::time_point queued) {
    const auto now = Clock::now();
    if (m_started.load())
        setStart(start() + (now - queued));
    else
        setStart(now);
    m_started.store(true);
    m_atGate.store(false);
}

// ---------------------------------------------------------------- Fetch

// Where the tries of one address stand.
struct Fetch::Tries {
    std::string server;
    Clock::time_point began = Clock::now();
    int noAnswers = 0;
    int waits = 0;
    int busy = 0;
    bool freshConnection = false;
    bool firstInLine = false;
};

Fetch::Fetch(std::shared_ptr<HttpClient> client, RequestSlot& slot, FetchClock& clock,
             std::function<bool()> stopped, std::function<void(std::string)> log)
    : m_client(std::move(client)), m_slot(slot), m_clock(clock), m_stopped(std::move(stopped)),
      m_log(std::move(log)) {}

std::optional<long> Fetch::attempt(const std::string& address, const FetchSetup& setup,
                                   const Tries& tries) {
    std::shared_ptr<HttpRequest> request =
        m_client ? m_client->newRequest(address, tries.freshConnection) : nullptr;
    m_slot.set(request);
    if (!request)
        return std::nullopt;
    if (tries.firstInLine)
        request->setFirstInLine();
    if (setup.homePage)
        request->setHomePage();
    if (setup.browserHeaders)
        request->setBrowserHeaders();
    // A wait for a turn at the server is no time of the link's own: the
    // give-up clock stands still meanwhile.
    const auto queued = Clock::now();
    m_clock.atGate();
    const bool turn = request->waitForTurn();
    m_clock.passedGate(queued);
    if (!turn)
        return std::nullopt;
    // Found unreachable while this request waited for its turn.
    if (std::optional<std::string> reason =
            m_client->gate().unreachableReason(request->serverKey())) {
        m_noAnswerReason = std::move(*reason);
        return std::nullopt;
    }
    if (!request->open())
        return std::nullopt;
    return request->statusCode();
}

std::optional<long> Fetch::ask(const std::string& address, const FetchSetup& setup) {
    m_unverified.clear();
    m_noAnswerReason.clear();
    Tries tries;
    tries.server = serverKeyOf(requestAddress(address));
    for (;;) {
        if (m_client) {
            if (std::optional<std::string> reason =
                    m_client->gate().unreachableReason(tries.server)) {
                m_noAnswerReason = std::move(*reason);
                return std::nullopt;
            }
        }
        const std::optional<long> code = attempt(address, setup, tries);
        if (m_stopped() || !m_noAnswerReason.empty())
            return code;
        if (!code) {
            if (noAnswer(tries.server, tries) == Next::Done)
                return code;
            continue;
        }
        if (*code != 429 && *code != 503) {
            m_client->gate().answered(tries.server);
            m_unverified = wallReason(*code);
            return code;
        }
        if (busy(*code, setup, tries) == Next::Done)
            return code;
    }
}

Fetch::Next Fetch::noAnswer(const std::string& server, Tries& tries) {
    const auto request = m_slot.current();
    if (!request)
        return Next::Done;
    // What the proxy refused, or a proxy out of reach, is no fault of this
    // server's and will not pass by asking again: every address of the
    // server ends with that reason at once.
    if (std::string refused = request->proxyFailure(); !refused.empty()) {
        // Told once a check: a proxy out of reach whatever server was asked
        // through it, a refusal for each server it refused.
        m_client->gate().markUnreachable(server, refused);
        const std::string line =
            isProxyOutOfReach(refused) ? proxyOutOfReachNote(refused) : server + ": " + refused;
        if (m_client->gate().tellOnce(line) && m_log)
            m_log(line);
        m_noAnswerReason = std::move(refused);
        return Next::Done;
    }
    // Refused, reset or closed without an answer: asked again after a short
    // pause, first in line, on a kept connection that answered before when
    // there is one (a fresh one may meet the same fault), then on a fresh
    // one. A server that drops connections is under strain: it is held and
    // then asked one request at a time, as after a 429, until it answers
    // again.
    if (!request->mayAnswerAgain() || ++tries.noAnswers == NoAnswerTries) {
        if (request->serverUnreachable())
            m_client->gate().markUnreachable(server, request->errorText());
        return Next::Done;
    }
    m_client->holdServer(server, Clock::now() + noAnswerPause(tries.noAnswers), false);
    m_slot.release();
    tries.freshConnection = tries.noAnswers % 2 == 0;
    tries.firstInLine = true;
    return Next::Again;
}

Fetch::Next Fetch::busy(long code, const FetchSetup& setup, Tries& tries) {
    using namespace std::chrono;
    const auto request = m_slot.current();
    if (std::string wall = wallReason(code); !wall.empty()) {
        m_unverified = std::move(wall);
        return Next::Done;
    }
    const std::optional<milliseconds> asked = retryAfter(*request);
    // Without a wait of its own, the server's pace is learnt and the request
    // asked again at it, first in line; a busy answer to a request sent
    // faster than the server bears is no try at a pace it could bear: only
    // refusals at the slowest pace count, within the give-up time for all
    // tries.
    const milliseconds wait = asked.value_or(milliseconds(0));
    if (asked)
        tries.busy += request->paced() ? 1 : 0;
    else
        tries.busy += m_client->gate().busy(request->serverKey(), request->turnAt()) ? 1 : 0;
    const bool late = Clock::now() + wait - tries.began > setup.giveUp;
    const bool triesOver = setup.untilGiveUp ? late : tries.busy == BusyTries || late;
    // A wait longer than a link is given leaves the answer untold; the wait
    // is still told to whoever shares the server's holds.
    if (wait > setup.giveUp) {
        m_client->announceHold(request->serverKey(), Clock::now() + wait);
        m_unverified = "The server asked to wait " +
                       std::to_string(duration_cast<seconds>(wait).count()) +
                       " s, longer than the give-up time";
        return Next::Done;
    }
    if (triesOver) {
        m_unverified = "The server was still busy (" + std::to_string(code) + ") after " +
                       std::to_string(setup.untilGiveUp ? tries.waits + 1 : BusyTries) + " tries";
        return Next::Done;
    }
    ++tries.waits;
    if (asked)
        m_client->holdServer(request->serverKey(), Clock::now() + wait);
    m_slot.release();
    tries.freshConnection = false;
    tries.firstInLine = true;
    return Next::Again;
}

std::string Fetch::wallReason(long code) const {
    const auto request = m_slot.current();
    if (!request)
        return {};
    if (code == 999)
        return "The server refuses automated requests (999)";
    if (code != 403 && code != 503)
        return {};
    if (lowerAscii(request->header("cf-mitigated").value_or("")) == "challenge")
        return "A bot wall: the server asks for a browser challenge";
    if (!isHtmlMediaType(request->header("Content-Type").value_or("")))
        return {};
    const std::optional<std::string> start = request->read(BotWallLook);
    if (start && looksLikeBotWall(*start))
        return "A bot wall: the server answers with a challenge page";
    return {};
}

std::shared_ptr<HttpRequest> Fetch::openBounded(const std::string& url,
                                                std::chrono::milliseconds limit, std::string* why) {
    std::shared_ptr<HttpRequest> request = m_client ? m_client->newRequest(url) : nullptr;
    if (!request) {
        *why = "Not an http or https address";
        return nullptr;
    }
    request->setTimeLimit(limit);
    // A stop aborts it as it does a page's request.
    m_slot.set(request);
    const bool opened = !m_stopped() && request->open();
    if (!opened)
        *why = request->errorText();
    m_slot.release();
    return opened ? request : nullptr;
}

bool Fetch::contentLength(std::optional<std::int64_t>* length) const {
    const auto request = m_slot.current();
    const std::optional<std::string> text =
        request ? request->header("Content-Length") : std::nullopt;
    *length = std::nullopt;
    if (!text)
        return true;
    *length = toInt64(*text);
    return length->has_value();
}

std::string Fetch::contentType() const {
    const auto request = m_slot.current();
    return request ? request->header("Content-Type").value_or(std::string()) : std::string();
}

std::string Fetch::warning() const {
    const auto request = m_slot.current();
    const std::string header = request ? request->header("Warning").value_or("") : "";
    const std::size_t open = header.find('"');
    const std::size_t close = open == std::string::npos ? open : header.find('"', open + 1);
    if (close == std::string::npos)
        return {};
    return header.substr(open + 1, close - open - 1);
}

std::optional<std::string> Fetch::readBody(std::optional<std::int64_t> announced,
                                           std::int64_t limit, bool* cut,
                                           FetchOutcome* failed) const {
    // Without an announced length the body runs to its end (chunked, or
    // ended by closing); either way no more than the cap is read. One byte
    // past the cap tells whether a body of unknown length goes on.
    *cut = false;
    const std::int64_t want = announced ? std::min(*announced, limit) : limit + 1;
    if (want <= 0)
        return std::string();
    const auto request = m_slot.current();
    std::optional<std::string> body =
        request ? request->read(static_cast<std::size_t>(want)) : std::nullopt;
    if (body &&
        ((announced && *announced > limit) || static_cast<std::int64_t>(body->size()) > limit)) {
        body->resize(static_cast<std::size_t>(limit));
        *cut = true;
    }
    if (!body) {
        const bool timedOut = request && request->timedOut();
        failed->kind = timedOut ? FetchOutcome::Kind::TimedOut : FetchOutcome::Kind::Unreadable;
        failed->reason = timedOut ? "Timed out" : "The page broke off while it was read";
    }
    return body;
}

} // namespace ypk
