#include "engine/reader_threads.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

using namespace ypk;
using namespace std::chrono_literals;

namespace {

// Jobs that wait until all of a round have started: they finish only if
// each has a thread of its own at the same time.
class Round {
public:
    explicit Round(int size) : m_size(size) {}
    void arriveAndWait() {
        std::unique_lock lock(m_lock);
        m_threads.insert(std::this_thread::get_id());
        ++m_arrived;
        m_changed.notify_all();
        m_changed.wait_for(lock, 10s, [this] { return m_arrived >= m_size; });
        ++m_done;
        m_changed.notify_all();
    }
    // True when every job of the round returned within the time.
    bool waitDone() {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, 10s, [this] { return m_done >= m_size; }) &&
               m_arrived == m_size;
    }
    std::size_t distinctThreads() {
        std::lock_guard lock(m_lock);
        return m_threads.size();
    }

private:
    const int m_size;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::set<std::thread::id> m_threads;
    int m_arrived = 0;
    int m_done = 0;
};

} // namespace

// Every job runs at once on a thread of its own; threads of ended jobs take
// the next ones, so rounds of the same size make no new threads; the pool's
// end waits for idle and busy threads alike.
TEST(ReaderThreads, EveryJobHasAThreadAtOnceAndThreadsAreReused) {
    std::atomic<bool> lateJobRan{false};
    {
        ReaderThreads threads;
        for (int round = 0; round < 20; ++round) {
            SCOPED_TRACE(round);
            const int size = round % 2 == 0 ? 12 : 5;
            Round jobs(size);
            for (int i = 0; i < size; ++i)
                threads.run([&jobs] { jobs.arriveAndWait(); });
            ASSERT_TRUE(jobs.waitDone());
            EXPECT_EQ(jobs.distinctThreads(), static_cast<std::size_t>(size));
            // A job returns a moment before its thread is idle again.
            std::this_thread::sleep_for(20ms);
        }
        // Twelve at once were needed; without reuse there would be 170.
        EXPECT_GE(threads.threadCount(), 12);
        EXPECT_LE(threads.threadCount(), 24);
        threads.run([&lateJobRan] {
            std::this_thread::sleep_for(100ms);
            lateJobRan = true;
        });
    }
    EXPECT_TRUE(lateJobRan.load());
}
