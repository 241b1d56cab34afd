#include "blocking_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>

namespace velmir::shell_fw {
namespace {

using namespace std::chrono_literals;

// A gate the waiting jobs block on until the test opens it.
struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    void wait() {
        std::unique_lock lock(mutex);
        opened.wait(lock, [&] { return open; });
    }
    void release() {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        opened.notify_all();
    }
};

template <class F>
bool eventually(F condition) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

TEST(BlockingPool, WaitingJobsDoNotHoldUpAQuickOne) {
    BlockingPool pool;
    auto gate = std::make_shared<Gate>();
    std::atomic<int> finished{0};
    for (int i = 0; i < 40; ++i) {
        pool.spawn([gate, &finished] {
            gate->wait();
            ++finished;
        });
    }
    std::promise<void> quick;
    pool.spawn([&quick] { quick.set_value(); });
    EXPECT_EQ(quick.get_future().wait_for(20s), std::future_status::ready);
    EXPECT_EQ(finished.load(), 0);
    gate->release();
    EXPECT_TRUE(eventually([&] { return finished.load() == 40; }));
}

TEST(BlockingPool, AtItsLimitJobsQueueAndIdleThreadsEnd) {
    BlockingPool pool(2, 100ms);
    auto gate = std::make_shared<Gate>();
    std::atomic<int> finished{0};
    for (int i = 0; i < 5; ++i) {
        pool.spawn([gate, &finished] {
            gate->wait();
            ++finished;
        });
    }
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(pool.thread_count(), 2u);
    gate->release();
    EXPECT_TRUE(eventually([&] { return finished.load() == 5 && pool.thread_count() == 0; }));
}

}  // namespace
}  // namespace velmir::shell_fw
