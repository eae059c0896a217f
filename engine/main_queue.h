#pragma once

// Calls handed from reader threads to the main thread. The hand-over is a
// queue under a std::mutex, and the main thread's event loop is woken
// through an eventfd, so that the order of events is plain to the threads
// and to ThreadSanitizer alike.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include <QObject>

class QSocketNotifier;

namespace ypk {

// Lives on the main thread; post may be used from any thread.
class MainQueue : public QObject {
    Q_OBJECT
public:
    explicit MainQueue(QObject* parent = nullptr);
    ~MainQueue() override;

    // Runs fn on the main thread later, in the order posted.
    void post(std::function<void()> fn);
    // Runs the queued calls in the order posted until the queue is empty.
    // Main thread; a call may let events run and so come back here.
    void runPending();

private:
    int m_eventFd = -1;
    QSocketNotifier* m_notifier = nullptr;
    // Held while the queue changes.
    std::mutex m_lock;
    std::deque<std::function<void()>> m_calls;
};

} // namespace ypk
