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
#include "engine/fetch.h"
#include "engine/link_walk.h"
#include "engine/http_client.h"
#include "engine/address.h"
#include "engine/url_node.h"
#include "engine/main_queue.h"
#include "engine/reader_threads.h"
#include "engine/robots.h"
#include "engine/site_probe.h"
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
    void closeRequest() { m_request.close(); }
    // Lets the current request go without closing it: a small rest of its
    // body is read, so its connection serves the next request. Reader only.
    void releaseRequest() { m_request.release(); }

    UrlNode* node() const { return m_node; }
    // A space, "rd" and the node's Id.
    const std::string& name() const { return m_name; }
    // The thread's identifier (the kernel's thread id); 0 before Start.
    std::uint32_t threadId() const { return m_tid.load(); }

    std::atomic<bool> active;
    // The node is an archive's query: its answer names a copy of a page
    // (the node's final address), and nothing of it is walked or shown.
    bool archiveLookup = false;
    // When the reader's give-up time starts: set by the site check when
    // it starts the reader, and again by the reader once its first request
    // passes its server's gate (a wait for a turn is no time-out). Any thread.
    void setStartTime(std::chrono::steady_clock::time_point time) { m_clock.setStart(time); }
    std::chrono::steady_clock::time_point startTime() const { return m_clock.start(); }
    // False while a request waits for its turn at its server: the give-up
    // time runs only after the first passed, and stands still while a later
    // one waits. Any thread.
    bool clockRunning() const { return m_clock.running(); }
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
    // What the reader learnt of its node so far, stage by stage.
    struct Visit {
        std::string address; // the node's, without its fragment
        std::shared_ptr<const RobotsRules> rules;
        long code = 0;
        std::optional<std::int64_t> announced; // the answer's Content-Length
        std::string finalAddress;              // after redirects; empty: address
        std::string contentType;               // of a page or stylesheet to walk
        bool recovered = false;                // fine on a second look, read as a page
        // Where the page's links resolve: the final address, else address.
        const std::string& readFrom() const {
            return finalAddress.empty() ? address : finalAddress;
        }
    };
    // What the body of a page or stylesheet to walk came to.
    enum class BodyRead { Walk, Settled };

    void run();
    // The stages, in order; each but the last false when it settled the
    // node and the work is over.
    void work();
    // The site's first look: robots.txt and the not-found probe for the
    // home page, another server's robots.txt before its first page.
    bool firstLook(Visit& visit);
    // Asks the address; settles a node that got no answer.
    bool askServer(Visit& visit);
    // What the answer says before its body: a redirect the check calls
    // broken, an answer that does not tell, a second look's verdict, an
    // answer that is no page.
    bool judgeAnswer(Visit& visit);
    // The announced length and where the answer came from; a resource that
    // is the site's not-found page.
    bool takeAnswer(Visit& visit);
    // Reads and walks a page or stylesheet of the site.
    bool readAndWalk(Visit& visit);
    // Reads the body into *body and judges it (the site's shell, a soft 404).
    BodyRead readBody(Visit& visit, bool isStylesheet, std::string* body);
    // A page of the site read whole: the site's shell, or a soft 404.
    BodyRead judgePage(const Visit& visit, const std::string& body);
    // Walks what was read for links; false when stopped on the way.
    bool walkBody(const Visit& visit, std::string body, bool isStylesheet);
    // Sitemaps, the second look's note, the node's report.
    void finish(const Visit& visit);
    // Asks the archive's query of the node, under the give-up and its
    // server's pace.
    void askArchive(const std::string& query);
    // The node got no answer: why, reported.
    void settleNoAnswer();
    // The thread has ended: end event, onFreed, delete. Main thread.
    void ended();
    // Queues onUrl(node) for the main thread.
    void report(UrlNode* node);
    // Queues a log line for the main thread.
    void log(std::string line);
    bool shouldStop() const;
    // Why a page of the site read whole (body, ended at finalAddress) is a
    // soft 404; empty when it is not.
    std::string softNotFoundReason(const std::string& body, const std::string& pageAddress,
                                   const std::string& finalAddress) const;
    // The node is a soft 404 for reason: broken, reported, not walked.
    void settleSoftNotFound(std::string reason);
    // The body, read under the check's page limit (a cut noted).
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
    // Reads the sitemaps and hands their pages over as the home page's links.
    void readSitemaps(const std::string& address, const RobotsRules* robots);
    // Hands a link found on this node's page to the main thread, as the
    // taken-th; false when no more are taken (the page is then noted cut).
    bool addLink(std::unique_ptr<UrlNode> node, int& taken);
    // Makes node a child of this node's page and hands it to the main
    // thread, which reports it and adds it, in the order handed over.
    void handOver(std::unique_ptr<UrlNode> node);
    // True when the node's page belongs to the site: the home page, or a
    // page on the host of the page that links it, read from that host.
    bool isInSite(const std::string& finalAddress) const;
    // Whether address is on a server of the site's host.
    bool onServerOfSite(const std::string& address) const;
    // Whether the node is a page to walk: not a resource, on the site,
    // within the depth.
    bool walks(const std::string& finalAddress) const;
    // Adds "page cut after what" to this node's note.
    void noteCut(const std::string& what);

    UrlNode* m_node;
    std::shared_ptr<HttpClient> m_client;
    // The give-up time, depth, walk pause, link cap and what is checked.
    std::shared_ptr<const CheckOptions> m_options;
    MainQueue* m_queue;
    std::string m_name;
    HtmlParser m_parser;
    FetchClock m_clock;
    RequestSlot m_request;
    Fetch m_fetch;
    SiteProbe m_probe;
    std::atomic<std::uint32_t> m_tid{0};
    std::atomic<bool> m_stop{false};
};

} // namespace ypk
