#pragma once

// The threads the readers of a check run on. A reader gets a thread of its
// own at once, as if one were started for it, but a thread whose reader has
// ended waits for the next one instead of ending: starting a thread per node
// costs more than the check of a small page.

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
    // What a worker does after a job: true with the next job in *job when
    // one waits, else false, the worker listed as idle (or told to end
    // when stopping, *stop).
    bool nextJob(Worker* worker, std::function<void()>* job, bool* stop);

    // Guards the lists below. Each thread waits on a lock of its own, so
    // handing it a job wakes that thread alone and nobody waits here.
    mutable std::mutex m_lock;
    std::vector<Worker*> m_idle;
    std::deque<std::function<void()>> m_jobs; // only while no thread could be made
    bool m_stopping = false;
    std::vector<std::unique_ptr<Worker>> m_workers;
};

} // namespace ypk
