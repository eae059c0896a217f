#include "engine/reader_threads.h"

#include <QThread>

namespace ypk {

namespace {

// The work has no deep recursion; libcurl keeps its buffers on the heap.
constexpr unsigned ReaderStackSize = 1024 * 1024;

} // namespace

class ReaderThreads::Worker : public QThread {
public:
    explicit Worker(ReaderThreads* threads) : m_threads(threads) {}

protected:
    void run() override { m_threads->serve(); }

private:
    ReaderThreads* m_threads;
};

ReaderThreads::ReaderThreads() = default;

ReaderThreads::~ReaderThreads() {
    {
        std::lock_guard lock(m_lock);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (const auto& worker : m_workers)
        worker->wait();
}

void ReaderThreads::run(std::function<void()> job) {
    std::lock_guard lock(m_lock);
    m_jobs.push_back(std::move(job));
    // Every job waiting has an idle thread to take it, or gets a new one.
    if (static_cast<std::size_t>(m_idle) >= m_jobs.size()) {
        m_wake.notify_one();
        return;
    }
    auto worker = std::make_unique<Worker>(this);
    worker->setStackSize(ReaderStackSize);
    worker->start();
    m_workers.push_back(std::move(worker));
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
