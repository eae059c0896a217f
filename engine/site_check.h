#pragma once

// The site check: runs one check at a time over a tree of nodes (one per
// link found), with at most CheckOptions::maxReaders readers at once.
//
// Which thread owns what. The main thread (the GUI thread of the window,
// the only one of the command line) owns the check and everything that
// decides what comes next: the tree's shape (it alone adds children, from
// the readers' posts), the walk, the index of taken nodes, the waiters,
// and the counts. A reader thread owns the one node it
// reads until it reports it: it writes that node's status and result (under
// the result's lock, since a reader given up may still write while the
// main thread reads) and makes the nodes of the page's links, which it
// posts through the main queue in the order found. Shared by all, each
// under a lock of its own: the text table, the node pool, the HTTP client
// and its host gates.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <unordered_map>
#include <vector>

#include <QDateTime>
#include <QObject>
#include <QTimer>

#include "engine/address_scope.h"
#include "engine/check_options.h"
#include "engine/http_client.h"
#include "engine/url_node.h"
#include "engine/main_queue.h"
#include "engine/reader_threads.h"
#include "engine/text.h"
#include "engine/url_reader.h"
#include "engine/url_tree.h"

namespace ypk {

// Receives every node that enters the tree or changes; called on the main
// thread only.
class CheckObserver {
public:
    virtual ~CheckObserver() = default;
    virtual void notify(UrlNode* node) = 0;
};

// The duration from start to end in whole seconds, in words ("1 hours 2
// minutes 5 seconds", "0 seconds").
std::string elapsedTextFor(const QDateTime& start, const QDateTime& end);

// GUI thread only (the main thread of the command line and the tests).
class SiteCheck : public QObject {
    Q_OBJECT
public:
    explicit SiteCheck(QObject* parent = nullptr);
    // Waits (letting events run) until every reader it started has ended.
    ~SiteCheck() override;

    void setObserver(CheckObserver* receiver) { observer = receiver; }
    // Starts a check of the address exactly as given, with options.
    void start(const std::string& address, const CheckOptions& options);
    // The options of the running or last check.
    const CheckOptions& options() const { return *m_options; }
    // The certificates of the HTTPS servers the last check asked, once it
    // ended.
    const std::vector<ServerCertificate>& certificates() const { return m_certificates; }
    // What the last check read of the site's sitemaps and found of their
    // pages, once it ended; nothing when it read none.
    const std::optional<SitemapFindings>& sitemap() const { return m_sitemap; }
    // Stops the running check; raises no onComplete.
    void cancel();
    // A wait a server asked of another check: this one asks it nothing
    // before until either.
    void holdServer(const std::string& serverKey, std::chrono::system_clock::time_point until);
    // Readers holding a slot.
    int readerCount() const;
    // Appends the broken nodes below the home page, in tree pre-order.
    void collectBrokenUrls(std::vector<UrlNode*>& list) const;
    // Hands node to the observer, when one is set.
    void notifyUrl(UrlNode* node);
    // True while a check runs (between Start and Finish or Cancel).
    bool isRunning() const { return checkTimer->isActive(); }
    // True while a reader that this object started is still running,
    // including readers that were given up or stopped.
    bool hasLiveReaders() const;
    // Readers started and not yet ended, given up ones included.
    int liveReaderCount() const { return static_cast<int>(m_live.size()); }
    // Lets events run until no reader of this object is left running.
    void waitForReaders();
    // Counts the tree again from zero (after late results of stragglers).
    void recountUrls();

    UrlNode* homePage() const { return m_homePage.get(); }
    // Every count of the last recount: links by status, and distinct
    // addresses (a link written on many pages, or with several fragments,
    // counts once there).
    const TreeCounts& counts() const { return m_counts; }
    const QDateTime& startTime() const { return m_startTime; }
    const QDateTime& endTime() const { return m_endTime; }
    const std::string& elapsedText() const { return m_elapsedText; }
    bool cancelled() const { return m_cancelled; }
    // While failed addresses are asked once more: "Looking again at 5
    // failed addresses, 2 of them in 3 s"; else empty.
    std::string secondLookText() const;
    // The archive's copy of a broken address outside the site, when the
    // check asked one (archiveBase) and it has one; empty otherwise.
    std::string archivedCopy(std::string_view address) const;
    // The copies the archive named in this check (not those the history
    // knew already): address and copy.
    std::vector<std::pair<std::string, std::string>> archivedThisCheck() const;

    std::function<void(const std::string&)> onLog;
    std::function<void(SiteCheck*)> onComplete;
    CheckObserver* observer = nullptr;

    QTimer* checkTimer; // owned (child); enabled exactly while a check runs

private:
    void openClient();
    void closeClient();
    void reset();
    void checkUrl(UrlNode* node);
    UrlNode* findDuplicate(UrlNode* node);
    void startReader(UrlNode* node, bool lookingAgain = false);
    void readerDone(UrlReader* reader);
    void shareResult(UrlNode* node);
    // node takes source's result (and checks its own fragment when asked).
    void copyResult(UrlNode* node, const UrlNode& source);
    void dispatchReaders();
    void onTick();
    void finish();
    // Fills the sitemap's problems and orphans from the finished tree.
    void findSitemapProblems();
    bool tooManyLiveReaders() const;
    void log(const std::string& text);
    // Ends the check when no reader holds a slot and nothing is left to
    // start now or in a queued slice.
    void finishWhenDone();
    // True while the second look at what failed has work left: it starts
    // it after the pause, keeps its readers going, and at its end gives
    // what recovered to every node of the same address.
    bool secondLookPending();
    void startSecondLookReaders();
    // The failed addresses wait no longer: the second look asks them.
    void lookAtTheRest();
    void endSecondLook();
    // True while the archive is asked for copies of the broken addresses
    // outside the site: after the second look, one reader per address.
    bool archiveLookPending();
    void startArchiveReaders();
    // A node outside the site that a recent check found fine: "OK" at once.
    bool takeKnownGood(UrlNode* node);
    // A node the include and exclude patterns leave out: "SKIP" at once,
    // with the reason.
    bool takeOutOfScope(UrlNode* node);

    // Shared with the readers, which outlive a check that is replaced.
    std::shared_ptr<const CheckOptions> m_options = std::make_shared<const CheckOptions>();
    // The texts of the check's nodes; goes after the tree.
    std::unique_ptr<TextTable> m_texts;
    std::unique_ptr<UrlNode> m_homePage;
    std::string m_homeHost;
    std::string m_homeOrigin; // the home page's scheme, host and port
    std::vector<ServerCertificate> m_certificates;
    std::unique_ptr<const AddressScope> m_scope;
    // The scope's verdict on each address met, by its text.
    std::unordered_map<std::string, std::string_view, TextHash, std::equal_to<>> m_scopeVerdicts;
    // The robots.txt of each server of the site's host, as its readers read
    // them; null when the check ignores them.
    std::shared_ptr<RobotsBook> m_robots;
    // What the site answers for pages it does not have, when that is a page.
    std::shared_ptr<const NotFoundPage> m_notFoundPage;
    std::optional<SitemapFindings> m_sitemap;
    bool m_cancelled = false;
    std::vector<UrlReader*> m_readers; // readers holding a slot
    // Every reader started and not yet deleted, to wait for stragglers.
    std::unordered_set<UrlReader*> m_live;
    MainQueue* m_queue; // owned (child): reports and ends of the readers
    ReaderThreads m_threads;
    std::shared_ptr<HttpClient> m_client;
    // The first node of each address that was taken up, the home page too;
    // an address is fetched once and its other nodes copy or wait.
    AddressIndex m_taken;
    WalkCursor m_cursor; // where the dispatch took its last node
    // The dispatch takes nodes for this long, then queues its next slice.
    static constexpr std::chrono::milliseconds DispatchSlice{5};
    bool m_sliceQueued = false;
    enum class SecondLook { NotYet, Running, Done };
    SecondLook m_secondLook = SecondLook::NotYet;
    std::vector<UrlNode*> m_lookAgain; // failed nodes still to ask again
    // Failures that may pass by themselves (no answer, 5xx, 429), asked
    // again once the delay has run from the last of them.
    std::vector<UrlNode*> m_lookLater;
    bool m_laterPending = false;
    std::size_t m_lookAgainTotal = 0;
    std::chrono::steady_clock::time_point m_lastPassingFailure{};
    std::chrono::steady_clock::time_point m_laterAt{};
    enum class ArchiveLook { NotYet, Running, Done };
    ArchiveLook m_archiveLook = ArchiveLook::NotYet;
    // Each query's node (outside the tree: never shown) and the broken
    // address it asks of; those not started yet; what the archive holds.
    std::vector<std::pair<std::unique_ptr<UrlNode>, std::string>> m_archiveQueries;
    std::size_t m_archiveNext = 0;
    std::unordered_map<std::string, std::string> m_archived;
    std::unordered_set<std::string> m_archiveRemembered; // known from the history
    // The last dispatch stopped because too many readers were still alive.
    bool m_stalled = false;
    std::uint64_t m_generation = 0; // numbers the checks of this object
    TreeCounts m_counts;
    QDateTime m_startTime;
    QDateTime m_endTime;
    std::string m_elapsedText;
};

} // namespace ypk
