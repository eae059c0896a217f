#include "engine/reader_threads.h"

#include <condition_variable>

#include <pthread.h>

namespace ypk {

namespace {

// The work has no deep recursion; libcurl keeps its buffers on the heap.
constexpr unsigned ReaderStackSize = 1024 * 1024;

} // namespace

// A POSIX thread with a small stack and a slot for its next job; joined, so
// that its end is seen by the thread that waits for it (and by
// ThreadSanitizer).
class ReaderThreads::Worker {
public:
    Worker(ReaderThreads* threads, std::function<void()> first)
        : m_threads(threads), m_job(std::move(first)) {
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setstacksize(&attributes, ReaderStackSize);
        m_started = pthread_create(&m_thread, &attributes, &Worker::main, this) == 0;
        pthread_attr_destroy(&attributes);
        // A name of its own, so that top and perf tell readers from the GUI.
        if (m_started)
            pthread_setname_np(m_thread, "ypk-reader");
    }
    bool started() const { return m_started; }
    // The job it was made with, when no thread could be made for it.
    std::function<void()> takeBack() { return std::move(m_job); }
    void give(std::function<void()> job) {
        {
            std::lock_guard lock(m_lock);
            m_job = std::move(job);
        }
        m_wake.notify_one();
    }
    void stop() {
        {
            std::lock_guard lock(m_lock);
            m_stop = true;
        }
        m_wake.notify_one();
    }
    void join() {
        if (m_started)
            pthread_join(m_thread, nullptr);
        m_started = false;
    }

private:
    static void* main(void* self) {
        static_cast<Worker*>(self)->serve();
        return nullptr;
    }
    void serve() {
        std::function<void()> job;
        {
            std::lock_guard lock(m_lock);
            job = std::move(m_job);
        }
        for (;;) {
            job();
            job = nullptr;
            bool stop = false;
            if (m_threads->nextJob(this, &job, &stop))
                continue;
            if (stop)
                return;
            std::unique_lock lock(m_lock);
            m_wake.wait(lock, [this] { return m_job || m_stop; });
            if (!m_job)
                return;
            job = std::move(m_job);
            m_job = nullptr;
        }
    }

    ReaderThreads* m_threads;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::function<void()> m_job;
    bool m_stop = false;
    pthread_t m_thread{};
    bool m_started = false;
};

ReaderThreads::ReaderThreads() = default;

ReaderThreads::~ReaderThreads() {
    std::vector<Worker*> idle;
    {
        std::lock_guard lock(m_lock);
        m_stopping = true;
        idle.swap(m_idle);
    }
    // Busy threads see the stop when their job returns.
    for (Worker* worker : idle)
        worker->stop();
    for (const auto& worker : m_workers)
        worker->join();
}

void ReaderThreads::run(std::function<void()> job) {
    std::unique_lock lock(m_lock);
    if (!m_idle.empty()) {
        Worker* worker = m_idle.back();
        m_idle.pop_back();
        lock.unlock();
        worker->give(std::move(job));
        return;
    }
    auto worker = std::make_unique<Worker>(this, std::move(job));
    if (worker->started())
        m_workers.push_back(std::move(worker));
    else
        m_jobs.push_back(worker->takeBack()); // no thread to be had: the next idle one takes it
}

bool ReaderThreads::nextJob(Worker* worker, std::function<void()>* job, bool* stop) {
    std::lock_guard lock(m_lock);
    if (m_stopping) {
        *stop = true;
        return false;
    }
    if (!m_jobs.empty()) {
        *job = std::move(m_jobs.front());
        m_jobs.pop_front();
        return true;
    }
    m_idle.push_back(worker);
    return false;
}

int ReaderThreads::threadCount() const {
    std::lock_guard lock(m_lock);
    return static_cast<int>(m_workers.size());
}

} // namespace ypk
