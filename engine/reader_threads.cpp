#include "engine/reader_threads.h"

#include <pthread.h>

namespace ypk {

namespace {

// The work has no deep recursion; libcurl keeps its buffers on the heap.
constexpr unsigned ReaderStackSize = 1024 * 1024;

} // namespace

// A POSIX thread with a small stack; joined, so that its end is seen by the
// thread that waits for it (and by ThreadSanitizer).
class ReaderThreads::Worker {
public:
    explicit Worker(ReaderThreads* threads) : m_threads(threads) {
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
    void join() {
        if (m_started)
            pthread_join(m_thread, nullptr);
        m_started = false;
    }

private:
    static void* main(void* self) {
        static_cast<Worker*>(self)->m_threads->serve();
        return nullptr;
    }
    ReaderThreads* m_threads;
    pthread_t m_thread{};
    bool m_started = false;
};

ReaderThreads::ReaderThreads() = default;

ReaderThreads::~ReaderThreads() {
    {
        std::lock_guard lock(m_lock);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (const auto& worker : m_workers)
        worker->join();
}

void ReaderThreads::run(std::function<void()> job) {
    std::unique_lock lock(m_lock);
    m_jobs.push_back(std::move(job));
    // Every job waiting has an idle thread to take it, or gets a new one.
    if (static_cast<std::size_t>(m_idle) < m_jobs.size()) {
        auto worker = std::make_unique<Worker>(this);
        if (worker->started()) {
            m_workers.push_back(std::move(worker));
            return;
        }
        // No thread to be had: the next idle one takes it.
    }
    // Woken after the lock is let go, the thread does not wait for it at once.
    lock.unlock();
    m_wake.notify_one();
}

int ReaderThreads::threadCount() const {
    std::lock_guard lock(m_lock);
    return static_cast<int>(m_workers.size());
}

void ReaderThreads::serve() {
    std::unique_lock lock(m_lock);
    for (;;) {
        ++m_idle;
        m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
        --m_idle;
        if (m_jobs.empty())
            return; // stopping
        std::function<void()> job = std::move(m_jobs.front());
        m_jobs.pop_front();
        lock.unlock();
        job();
        job = nullptr;
        lock.lock();
    }
}

} // namespace ypk
