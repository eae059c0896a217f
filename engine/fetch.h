#pragma once

// One request of a check, from its server's gate to a final answer: its
// tries and waits, what its answer tells (a bot wall, a server still busy),
// its body read under the check's limits, and its give-up clock. Every
// request of a check goes through here, pages and first looks alike.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "engine/http_client.h"
#include "engine/url_status.h"

namespace ypk {

// Times a server that gave no answer (refused, reset, closed) is asked.
inline constexpr int NoAnswerTries = 3;
// Times a server that answers 429 or 503 is asked before its link is left
// "Unverified".
inline constexpr int BusyTries = 3;
// The start of a 403 or 503 page that is looked at for a bot wall.
inline constexpr std::size_t BotWallLook = 32 * 1024;

// What a fetch of one URL came to.
struct FetchOutcome {
    enum class Kind {
        Answered,   // a final answer with its status code
        NoAnswer,   // refused, reset, closed, not resolved...: reason says which
        TimedOut,   // no answer, or no whole page, in time
        Stopped,    // the check stopped or gave the fetch up
        BadLength,  // answered with a Content-Length that is no number
        Unreadable, // answered, but the page broke off while it was read
        Unverified, // answered, but would not tell: still busy, or a bot wall
    };
    Kind kind = Kind::NoAnswer;
    long code = 0;      // the answer's status code, when answered
    std::string reason; // why there was no (whole) answer
};

// The status a node takes from its fetch: 200 and 302 are "OK", any other
// answer or none "LOST", no answer in time "Timesout", an answer that would
// not tell "Unverified"; nothing for a fetch that was stopped, whose node
// keeps what it shows.
std::optional<UrlStatus> statusFor(const FetchOutcome& outcome);

// The request a reader has under way: set and let go by the reader, closed
// by whichever thread comes first (a give-up, a stop).
class RequestSlot {
public:
    void set(std::shared_ptr<HttpRequest> request);
    std::shared_ptr<HttpRequest> current() const;
    // Aborts the request once.
    void close();
    // Lets the request go without closing it: a small rest of its body is
    // read, so its connection serves the next request. The reader's thread
    // only, where its handles were used.
    void release();

private:
    // Held while the request is set or cleared; never while a call on it
    // blocks.
    mutable std::mutex m_lock;
    std::shared_ptr<HttpRequest> m_request;
};

// The give-up clock of one reader: it starts when the first request passes
// its server's gate, and stands still while a later one waits there (a
// wait for a turn is no time-out). Any thread.
class FetchClock {
public:
    using Clock = std::chrono::steady_clock;
    void setStart(Clock::time_point time) { m_start.store(time.time_since_epoch().count()); }
    Clock::time_point start() const { return Clock::time_point(Clock::duration(m_start.load())); }
    bool running() const { return m_started.load() && !m_atGate.load(); }
    // A request waits for its turn from now on.
    void atGate() { m_atGate.store(true); }
    // It had its turn after waiting since queued.
    void passedGate(Clock::time_point queued);

private:
    std::atomic<Clock::rep> m_start{0};
    std::atomic<bool> m_started{false}; // the first request passed its gate
    std::atomic<bool> m_atGate{false};  // a request waits for its turn
};

// How one address is asked.
struct FetchSetup {
    std::chrono::milliseconds giveUp{0};
    // The home page's request (HttpRequest::setHomePage).
    bool homePage = false;
    // Asked at a busy server's pace until the give-up, not for BusyTries:
    // the home page is the check.
    bool untilGiveUp = false;
    // Asks as a browser does: a second look at an address that failed.
    bool browserHeaders = false;
};

// The fetches of one reader, one at a time.
class Fetch {
public:
    // stopped: the reader was stopped or given up; log: a line for the
    // check's log, from the reader's thread.
    Fetch(std::shared_ptr<HttpClient> client, RequestSlot& slot, FetchClock& clock,
          std::function<bool()> stopped, std::function<void(std::string)> log);

    // Asks address until an answer is final: again after a short pause when
    // none came (NoAnswerTries in all), and after the wait a busy server
    // (429, 503) asks for, or at its learnt pace (BusyTries in all). Its
    // status code; nothing when no answer came (why: noAnswerReason(), else
    // the request's errorText()). An answer that does not tell leaves its
    // reason in unverified(). A server known unreachable is not asked.
    std::optional<long> ask(const std::string& address, const FetchSetup& setup);
    const std::string& unverified() const { return m_unverified; }
    const std::string& noAnswerReason() const { return m_noAnswerReason; }

    // Opens url as a request of a server's first look (robots.txt, the
    // not-found probe, sitemaps): bounded by limit, aborted by a stop, at
    // the server's pace; null, with *why, when no answer came.
    std::shared_ptr<HttpRequest> openBounded(const std::string& url,
                                             std::chrono::milliseconds limit, std::string* why);

    // The announced Content-Length into *length (nothing when none); false
    // when it is no 64-bit integer.
    bool contentLength(std::optional<std::int64_t>* length) const;
    std::string contentType() const;
    // The text of the answer's Warning header (299 - "why"); empty for none.
    std::string warning() const;
    // The body: the announced length, else up to its end; at most limit
    // bytes, *cut telling whether there was more. Nothing, with *failed
    // telling why (timed out, or the transfer broke), when there is no
    // whole body.
    std::optional<std::string> readBody(std::optional<std::int64_t> announced, std::int64_t limit,
                                        bool* cut, FetchOutcome* failed) const;

private:
    struct Tries;
    enum class Next { Done, Again };
    // One request: opens address and returns its status code; nothing when
    // no answer came.
    std::optional<long> attempt(const std::string& address, const FetchSetup& setup,
                                const Tries& tries);
    // After a request without an answer: asked again, or done.
    Next noAnswer(const std::string& server, Tries& tries);
    // After a 429 or 503: asked again at the server's pace, or done.
    Next busy(long code, const FetchSetup& setup, Tries& tries);
    // Why an answer tells nothing of the page: a bot wall (a challenge
    // page, LinkedIn's 999); empty for a real answer.
    std::string wallReason(long code) const;

    std::shared_ptr<HttpClient> m_client;
    RequestSlot& m_slot;
    FetchClock& m_clock;
    std::function<bool()> m_stopped;
    std::function<void(std::string)> m_log;
    std::string m_unverified;     // why the last answer tells nothing
    std::string m_noAnswerReason; // why its server is not asked
};

} // namespace ypk
