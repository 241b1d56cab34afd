#include "blocking_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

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

// Thread-local state as a library keeps it per thread (an error queue), freed as its thread ends.
std::atomic<int> states_made{0};
std::atomic<int> states_freed{0};
struct PerThreadState {
    PerThreadState() { ++states_made; }
    ~PerThreadState() { ++states_freed; }
};
thread_local std::optional<PerThreadState> per_thread_state;

// Once close returns, every idle thread has ended and freed its thread-local state: a process
// that ends right after has no thread of the pool ending under it. A busy thread is not waited
// for; it frees its state when its job is done.
TEST(BlockingPool, CloseReturnsOnceItsIdleThreadsHaveEnded) {
    for (const int idle_threads : {1, 3, 8}) {
        states_made = 0;
        states_freed = 0;
        auto gate = std::make_shared<Gate>();
        auto busy = std::make_shared<Gate>();
        std::atomic<int> started{0};
        BlockingPool pool(16, 10s);
        pool.spawn([gate, busy] {
            per_thread_state.emplace();
            busy->release();
            gate->wait();
        });
        busy->wait();
        for (int i = 0; i < idle_threads; ++i) {
            pool.spawn([&started] {
                per_thread_state.emplace();
                ++started;
                while (started.load() < 100) std::this_thread::sleep_for(1ms);
            });
        }
        ASSERT_TRUE(eventually([&] { return started.load() == idle_threads; }));
        started = 100;
        // Every job but the gated one done: their threads wait for the next.
        ASSERT_TRUE(eventually(
            [&] { return pool.idle_count() == static_cast<std::size_t>(idle_threads); }));
        EXPECT_EQ(states_made.load(), 1 + idle_threads);
        pool.close();
        EXPECT_EQ(states_freed.load(), idle_threads) << idle_threads << " idle threads";
        EXPECT_EQ(pool.thread_count(), 1u);
        gate->release();
        EXPECT_TRUE(eventually([&] { return states_freed.load() == 1 + idle_threads; }));
        EXPECT_TRUE(eventually([&] { return pool.thread_count() == 0u; }));
    }
}

// Jobs given after close still run, each on a thread that ends when it is done.
TEST(BlockingPool, JobsGivenAfterCloseStillRun) {
    BlockingPool pool(2, 10s);
    pool.close();
    std::atomic<int> finished{0};
    for (int i = 0; i < 5; ++i) pool.spawn([&finished] { ++finished; });
    EXPECT_TRUE(eventually([&] { return finished.load() == 5 && pool.thread_count() == 0; }));
}

}  // namespace
}  // namespace velmir::shell_fw
