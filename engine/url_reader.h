#pragma once

// The reader thread: checks exactly one URL node, and turns the links of a
// page of the checked site into child nodes.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "engine/check_options.h"
#include "engine/html_parser.h"
#include "engine/http_client.h"
#include "engine/address.h"
#include "engine/url_node.h"
#include "engine/main_queue.h"
#include "engine/reader_threads.h"
#include "engine/robots.h"
#include "engine/sitemap.h"
#include "engine/soft_not_found.h"

namespace ypk {

// How the note of a page that was cut at a limit begins: "page cut after
// 32 MiB", "page cut after 200,000 links". The page itself is fine.
inline constexpr std::string_view CutNote = "page cut after";
// True when node's page was cut at a limit.
bool pageWasCut(const UrlNode& node);

// Whether page, read over https, loads link over http (an image, script,
// stylesheet, frame...): "mixed content", which browsers block or warn of.
bool isMixedContent(const UrlNode& page, const UrlNode& link);

// The note of an address that failed, then answered on a second look.
inline constexpr const char* RecoveredNote = "recovered on second look";
// The note of an address that a recent check found fine, not asked again.
inline constexpr const char* CachedNote = "cached";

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

// A worker thread for one node. Made and started on the main thread by the
// site check, which sets the start time, onUrl and the end event first. When
// its work has returned it hands itself to the main thread, which runs the
// end event (unless cleared), then onFreed, and deletes it.
// giveUpReader, closeRequest and the stop request may be called from the main
// thread while the reader works; everything else belongs to the reader.
class UrlReader {
public:
    // Reports and the end run on the main thread through queue; options are
    // the check's, shared by all its readers.
    UrlReader(UrlNode* node, bool active, std::shared_ptr<HttpClient> client, MainQueue* queue,
              std::shared_ptr<const CheckOptions> options);
    ~UrlReader();

    // Starts the work on a thread of threads, and waits until the thread's
    // identifier is known when asked to. Main thread.
    void start(ReaderThreads& threads, bool needIdentifier);

    // Gives the reader up: node "Timesout", reported, request closed, stop
    // requested. Main thread.
    void giveUpReader();
    // True while the node's status is "Checking".
    bool isChecking() const;
    // Closes the current request once, whichever thread comes first.
    void closeRequest();
    // Lets the current request go without closing it: a small rest of its
    // body is read, so its connection serves the next request. Reader only.
    void releaseRequest();

    UrlNode* node() const { return m_node; }
    // A space, "rd" and the node's Id.
    const std::string& name() const { return m_name; }
    // The thread's identifier (the kernel's thread id); 0 before Start.
    std::uint32_t threadId() const { return m_tid.load(); }

    std::atomic<bool> active;
    // When the reader's give-up time starts: set by the site check when
    // it starts the reader, and again by the reader once its first request
    // passes its server's gate (a wait for a turn is no time-out). Any thread.
    void setStartTime(std::chrono::steady_clock::time_point time) {
        m_startTime.store(time.time_since_epoch().count());
    }
    std::chrono::steady_clock::time_point startTime() const {
        return std::chrono::steady_clock::time_point(
            std::chrono::steady_clock::duration(m_startTime.load()));
    }
    // False while a request waits for its turn at its server: the give-up
    // time runs only after the first passed, and stands still while a later
    // one waits. Any thread.
    bool clockRunning() const { return m_clockStarted.load() && !m_atGate.load(); }
    // Receives the node with its result and every new node, always on the
    // main thread and in the order they were found. The node's start
    // ("Checking") is the site check's to report.
    std::function<void(UrlNode*)> onUrl;
    // Ask as a browser does: a second look at an address that failed.
    bool browserHeaders = false;
    // Only asks: an answer that is fine makes the node "OK" with the note
    // RecoveredNote, and nothing is read.
    bool secondLook = false;
    // Where the nodes made from links keep their texts; null: each keeps
    // its own.
    TextTable* texts = nullptr;
    // The robots.txt of each server of the site's host, when the check
    // obeys them: the home page's reader reads its own server's first, and
    // a reader of another server's address reads that one's before asking.
    // Written before any link of the page is handed over. Set before start.
    std::shared_ptr<RobotsBook> robotsBook;
    // The site's host, whose servers are walked.
    std::string siteHost;
    // The home page's reader asks the site's server for a made-up address
    // first; when that answers 200 (and the home page is not that same
    // page), its answer is handed over here, on the main thread, before any
    // link of the page.
    std::function<void(std::shared_ptr<const NotFoundPage>)> onNotFoundPage;
    // The home page's reader reads the site's sitemaps after its links
    // (when the check asks for them) and hands over what it read here, on
    // the main thread, before the pages they list.
    std::function<void(SitemapSummary)> onSitemaps;
    // What the site answers for a page it does not have; set before start.
    std::shared_ptr<const NotFoundPage> notFoundPage;
    // Receives log lines, on the main thread.
    std::function<void(const std::string&)> onLog;
    // Runs on the main thread after the work has returned; Cancel clears it.
    std::function<void(UrlReader*)> endEvent;
    // Runs on the main thread right before the reader is deleted.
    std::function<void(UrlReader*)> onFreed;
    // The check this reader belongs to; its end event is ignored after that
    // check has ended.
    std::uint64_t generation = 0;

    // Asks the work to stop at its next look; any thread.
    void requestInterruption() { m_stop.store(true); }

private:
    void run();
    void work();
    // The thread has ended: end event, onFreed, delete. Main thread.
    void ended();
    // Queues onUrl(node) for the main thread.
    void report(UrlNode* node);
    bool shouldStop() const;
    // One request: opens the address and returns its status code; nothing
    // when no answer came (why: currentRequest()->errorText()).
    std::optional<long> attempt(const std::string& address, bool freshConnection, bool firstInLine);
    // Asks until an answer is final: again after a short pause when none
    // came (NoAnswerTries in all), and after the wait a busy server (429,
    // 503) asks for (BusyTries in all). An answer that does not tell leaves
    // its reason in m_unverified; a server known unreachable is not asked
    // and leaves its reason in m_noAnswerReason.
    std::optional<long> fetch(const std::string& address);
    // Why an answer tells nothing of the page: a bot wall (a challenge
    // page, LinkedIn's 999); empty for a real answer.
    std::string wallReason(long code);
    std::shared_ptr<HttpRequest> currentRequest();
    // The announced Content-Length into *length (nothing when none); false
    // when it is no 64-bit integer.
    bool queryContentLength(std::optional<std::int64_t>* length);
    // Opens url as a request of the site's first look: bounded by the
    // give-up time, aborted by a stop; null, with *why, when no answer came.
    std::shared_ptr<HttpRequest> openBounded(const std::string& url, std::string* why);
    // Whether address is on a server of the site's host.
    bool onServerOfSite(const std::string& address) const;
    // Reads the robots.txt of address's server; rules that allow all when
    // it has none (or none could be read, which the log tells).
    std::shared_ptr<const RobotsRules> readRobots(const std::string& address);
    // The sitemaps robots names (none: /sitemap.xml of address's server),
    // read until the give-up time; their pages are added as the home
    // page's links.
    void readSitemaps(const std::string& address, const RobotsRules* robots);
    // What address's server answers for a made-up address, when that is a
    // page (200, HTML); nothing when it answers as it should.
    std::shared_ptr<const NotFoundPage> askMadeUpAddress(const std::string& address);
    // Why a page of the site read whole (body, ended at finalAddress) is a
    // soft 404; empty when it is not.
    std::string softNotFoundReason(const std::string& body, const std::string& pageAddress,
                                   const std::string& finalAddress) const;
    // The node is a soft 404 for reason: broken, reported, not walked.
    void settleSoftNotFound(std::string reason);
    std::string queryContentType();
    // The page body: the announced length, else up to its end; at most
    // the check's pageReadLimit bytes, cut noted. Nothing, with *failed telling why (timed out, or
    // the transfer broke), when there is no whole body.
    std::optional<std::string> readContent(std::optional<std::int64_t> announced,
                                           FetchOutcome* failed);
    // Sets the node's status from outcome and reports it; false when the
    // outcome leaves the node as it is (stopped).
    bool settle(const FetchOutcome& outcome);
    // Walks the page's links; they resolve against base, the address it
    // was read from.
    void extractLinks(const UrlParts& base);
    // The URLs a stylesheet names, resolved against base, its address.
    void extractCssLinks(const std::string& css, const UrlParts& base);
    // Hands a link found on this node's page to the main thread, as the
    // taken-th; false when no more are taken (the page is then noted cut).
    bool addLink(std::unique_ptr<UrlNode> node, int& taken);
    // Makes node a child of this node's page and hands it to the main
    // thread, which reports it and adds it, in the order handed over.
    void handOver(std::unique_ptr<UrlNode> node);
    // True when the node's page belongs to the site: the home page, or a
    // page on the host of the page that links it, read from that host.
    bool isInSite(const std::string& finalAddress) const;
    // Adds "page cut after what" to this node's note.
    void noteCut(const std::string& what);

    UrlNode* m_node;
    std::shared_ptr<HttpClient> m_client;
    // The give-up time, depth, walk pause, link cap and what is checked.
    std::shared_ptr<const CheckOptions> m_options;
    MainQueue* m_queue;
    std::string m_name;
    HtmlParser m_parser;
    std::atomic<std::chrono::steady_clock::rep> m_startTime{0};
    std::atomic<bool> m_clockStarted{false}; // the first request passed its gate
    std::atomic<bool> m_atGate{false};       // a request waits for its turn
    std::string m_unverified;                // why the last answer tells nothing
    std::string m_noAnswerReason;            // why its server is not asked
    std::atomic<std::uint32_t> m_tid{0};
    std::atomic<bool> m_stop{false};
    // Held while Request is set or cleared; never while a call on it blocks.
    std::mutex m_requestLock;
    std::shared_ptr<HttpRequest> m_request;
};

} // namespace ypk
