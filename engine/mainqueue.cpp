/*
 * Hands functions from other threads to the thread this object lives on: a mutex guards the queue,
 * and an eventfd wakes that thread's event loop to run it.
 */
#include "engine/mainqueue.h"

#include <cstdint>

#include <sys/eventfd.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QThread>

namespace ypk {

TMainQueue::TMainQueue(QObject* parent) : QObject(parent) {
    m_eventFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_eventFd >= 0) {
        m_notifier = new QSocketNotifier(m_eventFd, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &TMainQueue::RunPending);
    }
}

TMainQueue::~TMainQueue() {
    // Left to its QObject parent, the notifier would outlive the descriptor it watches.
    delete m_notifier;
    if (m_eventFd >= 0)
        close(m_eventFd);
}

void TMainQueue::Post(std::function<void()> fn) {
    {
        std::lock_guard lock(m_lock);
        m_calls.push_back(std::move(fn));
    }
    const std::uint64_t one = 1;
    // A full counter still wakes the reader side, so a failed write loses nothing.
    (void)!write(m_eventFd, &one, sizeof one);
}

void TMainQueue::Call(const std::function<void()>& fn) {
    // Waiting here on the queue's own thread would block the loop that must run fn.
    if (QThread::currentThread() == thread()) {
        fn();
        return;
    }
    std::mutex doneLock;
    std::condition_variable doneSignal;
    bool done = false;
    Post([&] {
        fn();
        // Held through the notify, so the caller cannot return and destroy the condition variable
        // on its stack too early.
        std::lock_guard lock(doneLock);
        done = true;
        doneSignal.notify_one();
    });
    std::unique_lock lock(doneLock);
    doneSignal.wait(lock, [&done] { return done; });
}

void TMainQueue::RunPending() {
    // Reset before the swap, so a call posted after it keeps its own wake-up.
    std::uint64_t count = 0;
    (void)!read(m_eventFd, &count, sizeof count);
    std::deque<std::function<void()>> calls;
    {
        std::lock_guard lock(m_lock);
        calls.swap(m_calls);
    }
    for (auto& call : calls)
        call();
}

} // namespace ypk
