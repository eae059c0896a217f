#pragma once

// The website object: runs one check at a time over a tree of URL nodes,
// with at most MaxThread reader threads at once.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <QDateTime>
#include <QObject>
#include <QTimer>

#include "engine/http_client.h"
#include "engine/url_node.h"
#include "engine/main_queue.h"
#include "engine/url_reader.h"

namespace ypk {

// Receives every node that enters the tree or changes; called on the main
// thread only.
class IObserver {
public:
    virtual ~IObserver() = default;
    virtual void Notify(TLxUrl* node) = 0;
};

// The duration from start to end in words, from the time of day of both
// moments ("1 hours 2 minutes 5 seconds"); empty when it is not positive.
std::string ElapsedTextFor(const QTime& start, const QTime& end);

// GUI thread only (the main thread of the command line and the tests).
class TLxWebSite : public QObject {
    Q_OBJECT
public:
    explicit TLxWebSite(QObject* parent = nullptr);
    // Waits (letting events run) until every reader it started has ended.
    ~TLxWebSite() override;

    void SetObserver(IObserver* observer) { Observer = observer; }
    // Starts a check of the address exactly as given.
    void Start(const std::string& address);
    // Stops the running check; raises no OnComplete.
    void Cancel();
    // Readers holding a slot.
    int ReaderCount() const;
    // Appends the broken nodes below the home page, in tree pre-order.
    void GetBrokenUrls(std::vector<TLxUrl*>& list) const;
    // Hands node to the observer, when one is set.
    void NotifyUrl(TLxUrl* node);
    // True while a check runs (between Start and Finish or Cancel).
    bool Running() const { return CheckTimer->isActive(); }
    // True while a reader that this object started is still running,
    // including readers that were given up or stopped.
    bool HasLiveReaders() const;
    // Lets events run until no reader of this object is left running.
    void WaitForReaders();
    // Counts the tree again from zero (after late results of stragglers).
    void RecountUrls();

    TLxUrl* HomePage() const { return m_homePage.get(); }
    std::int32_t TotalCount() const { return m_totalCount; }
    std::int32_t GoodCount() const { return m_goodCount; }
    std::int32_t BrokenCount() const { return m_brokenCount; }
    std::int32_t SkippedCount() const { return m_skippedCount; }
    const QDateTime& StartTime() const { return m_startTime; }
    const QDateTime& EndTime() const { return m_endTime; }
    const std::string& ElapsedText() const { return m_elapsedText; }
    bool Cancelled() const { return m_cancelled; }

    std::function<void(const std::string&)> OnLog;
    std::function<void(TLxWebSite*)> OnComplete;
    IObserver* Observer = nullptr;

    // Timings that tests and the command line shorten.
    std::chrono::milliseconds TickInterval{5000}; // CheckTimer's period
    std::chrono::milliseconds GiveUpAfter{60000}; // a reader still "Checking" is given up
    std::chrono::milliseconds WalkPause{20};      // link walk pause per element
    TInetTimeouts Timeouts;                       // the client layer's own limits

    QTimer* CheckTimer; // owned (child); enabled exactly while a check runs

private:
    void OpenInternet();
    void CloseInternet();
    void Reset();
    void CheckUrl(TLxUrl* node);
    TLxUrl* FindDuplicate(TLxUrl* node);
    TLxUrl* FindNextUrl(TLxUrl* node);
    void StartReader(TLxUrl* node);
    void ReaderDone(TLxURLReader* reader);
    void ShareResult(TLxUrl* node);
    void DispatchReaders();
    void TimerTick();
    void Finish();
    void CountUrls(TLxUrl* node);
    void Log(const std::string& text);
    void LetEventsRun();

    std::unique_ptr<TLxUrl> m_homePage;
    bool m_cancelled = false;
    // Readers holding a slot. Re-entrant: the main thread reports a node
    // while holding it, and lets events run (ReaderDone) inside Cancel.
    mutable std::recursive_mutex m_readersLock;
    std::vector<TLxURLReader*> m_readers;
    // Every reader started and not yet deleted, to wait for stragglers.
    std::unordered_set<TLxURLReader*> m_live;
    TMainQueue* m_queue; // owned (child): reports and ends of the readers
    std::shared_ptr<TInetClient> m_internet;
    // The first node of each address that was taken up below the home page;
    // an address is fetched once and its other nodes copy or wait.
    std::unordered_map<std::string, TLxUrl*> m_taken;
    bool m_dispatching = false;
    std::uint64_t m_generation = 0; // numbers the checks of this object
    std::int32_t m_totalCount = 0;
    std::int32_t m_goodCount = 0;
    std::int32_t m_brokenCount = 0;
    std::int32_t m_skippedCount = 0;
    QDateTime m_startTime;
    QDateTime m_endTime;
    std::string m_elapsedText;
};

} // namespace ypk
