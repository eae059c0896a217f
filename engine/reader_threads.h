#pragma once

// The threads the readers of a check run on. A reader gets a thread of its
// own at once, as if one were started for it, but a thread whose reader has
// ended waits for the next one instead of ending: starting a thread per node
// costs more than the check of a small page.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace ypk {

class ReaderThreads {
public:
    ReaderThreads();
    // Lets the idle threads end and waits for every thread; the jobs must
    // have returned or be about to.
    ~ReaderThreads();
    ReaderThreads(const ReaderThreads&) = delete;
    ReaderThreads& operator=(const ReaderThreads&) = delete;

    // Runs job on a thread of its own: an idle one, else a new one. Any thread.
    void run(std::function<void()> job);

    // Threads made so far (for tests and benchmarks).
    int threadCount() const;

private:
    class Worker;
    void serve();

    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    int m_idle = 0;
    bool m_stopping = false;
    std::vector<std::unique_ptr<Worker>> m_workers;
};

} // namespace ypk
