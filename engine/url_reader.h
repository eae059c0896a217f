#pragma once

// The reader thread: checks exactly one URL node, and turns the links of a
// page of the checked site into child nodes.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <QObject>
#include <QThread>

#include "engine/html_parser.h"
#include "engine/http_client.h"
#include "engine/url_node.h"
#include "engine/main_queue.h"

namespace ypk {

// Pages are read up to this many bytes; the rest of a larger page is not
// looked at, so one page cannot take the memory of the machine.
inline constexpr std::int32_t PageReadLimit = 32 * 1024 * 1024;

// A worker thread for one node. Made and started on the main thread by the
// website object, which sets StartTime, OnUrl and the end event first. When
// its work has returned it hands itself to the main thread, which runs the
// end event (unless cleared), then OnFreed, and deletes it.
// TimeOut, CloseRequest and the stop request may be called from the main
// thread while the reader works; everything else belongs to the reader.
class TLxURLReader : public QThread {
    Q_OBJECT
public:
    // Reports and the end run on the main thread through queue.
    TLxURLReader(TLxUrl* node, bool active, std::shared_ptr<TInetClient> client, TMainQueue* queue);
    ~TLxURLReader() override;

    // Starts the thread, and waits until its identifier is known when asked
    // to; the work itself waits for Go. Main thread.
    void Launch(bool needIdentifier);
    // Lets the work begin. Main thread.
    void Go();

    // Gives the reader up: node "Timesout", reported, request closed, stop
    // requested. Main thread.
    void TimeOut();
    // True while the node's status is "Checking".
    bool IsChecking() const;
    // Closes the current request once, whichever thread comes first.
    void CloseRequest();

    TLxUrl* UrlNode() const { return m_node; }
    // A space, "rd" and the node's Id.
    const std::string& ReaderName() const { return m_name; }
    // The thread's identifier (the kernel's thread id); 0 before Launch.
    std::uint32_t ThreadIdentifier() const { return m_tid.load(); }

    std::atomic<bool> Active;
    std::chrono::steady_clock::time_point StartTime;
    // Receives the node and every new node, always on the main thread.
    std::function<void(TLxUrl*)> OnUrl;
    // Pause of the link walk before each element.
    std::chrono::milliseconds WalkPause{20};
    // Runs on the main thread after the work has returned; Cancel clears it.
    std::function<void(TLxURLReader*)> EndEvent;
    // Runs on the main thread right before the reader is deleted.
    std::function<void(TLxURLReader*)> OnFreed;
    // The check this reader belongs to; its end event is ignored after that
    // check has ended.
    std::uint64_t Generation = 0;

protected:
    void run() override;

private:
    void Work();
    // The thread has ended: end event, OnFreed, delete. Main thread.
    void Ended();
    void Report(TLxUrl* node);
    void SetHttpCode(long code);
    bool ShouldStop() const;
    // One attempt: opens the address and returns its status code, 404
    // without an answer. m_noAnswer tells the two apart.
    long Attempt(const std::string& address);
    std::shared_ptr<TInetRequest> CurrentRequest();
    std::int32_t QueryContentLength();
    std::string QueryContentType();
    std::string ReadContent(std::int32_t n);
    void ExtractLinks();
    bool IsInSite() const;

    TLxUrl* m_node;
    std::shared_ptr<TInetClient> m_client;
    TMainQueue* m_queue;
    std::string m_name;
    THyperParse m_parser;
    bool m_noAnswer = false;
    std::atomic<std::uint32_t> m_tid{0};
    std::atomic<bool> m_go{false};
    // Held while Request is set or cleared; never while a call on it blocks.
    std::mutex m_requestLock;
    std::shared_ptr<TInetRequest> m_request;
};

} // namespace ypk
