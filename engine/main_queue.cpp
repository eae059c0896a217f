#include "engine/main_queue.h"

#include <cstdint>

#include <sys/eventfd.h>
#include <unistd.h>

#include <QSocketNotifier>

namespace ypk {

MainQueue::MainQueue(QObject* parent) : QObject(parent) {
    m_eventFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_eventFd >= 0) {
        m_notifier = new QSocketNotifier(m_eventFd, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, [this] {
            // The wake-up is taken even when its calls have run already, or
            // the notifier would fire again and again.
            std::uint64_t count = 0;
            (void)!read(m_eventFd, &count, sizeof count);
            runPending();
        });
    }
}

MainQueue::~MainQueue() {
    delete m_notifier;
    if (m_eventFd >= 0)
        close(m_eventFd);
}

void MainQueue::post(std::function<void()> fn) {
    {
        std::lock_guard lock(m_lock);
        m_calls.push_back(std::move(fn));
        // A queue that held calls already has a wake-up on its way: the main
        // thread takes the whole queue at once.
        if (m_calls.size() > 1)
            return;
    }
    const std::uint64_t one = 1;
    // A full counter still wakes the reader side, so a failed write loses nothing.
    (void)!write(m_eventFd, &one, sizeof one);
}

void MainQueue::runPending() {
    {
        // Called often while nothing waits: no system call then.
        std::lock_guard lock(m_lock);
        if (m_calls.empty())
            return;
    }
    std::uint64_t count = 0;
    (void)!read(m_eventFd, &count, sizeof count);
    // One call at a time, so that a call which lets events run (and so
    // comes back here) cannot overtake an older one.
    for (;;) {
        std::function<void()> call;
        {
            std::lock_guard lock(m_lock);
            if (m_calls.empty())
                return;
            call = std::move(m_calls.front());
            m_calls.pop_front();
        }
        call();
    }
}

} // namespace ypk
