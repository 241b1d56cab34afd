#include "assist/assist_jobs.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

namespace velmir::agent::assist {
namespace {

using namespace std::chrono_literals;

// The agent's end waits for the jobs still running, however many, and only for them.
TEST(AssistJobThreads, TheEndWaitsForEveryJobStillRunning) {
    std::promise<void> release;
    const std::shared_future<void> gate = release.get_future().share();
    std::atomic<int> finished{0};
    constexpr int kJobs = 3;
    for (int i = 0; i < kJobs; ++i) {
        ASSERT_TRUE(start_job_thread([gate, &finished] {
            gate.wait();
            ++finished;
        }));
    }
    // Held at the gate: the wait gives up and says so.
    EXPECT_FALSE(wait_for_job_threads(50ms));
    EXPECT_EQ(finished.load(), 0);
    release.set_value();
    EXPECT_TRUE(wait_for_job_threads(60s));
    EXPECT_EQ(finished.load(), kJobs);
    // Nothing running: no wait at all is needed.
    EXPECT_TRUE(wait_for_job_threads(0ms));
}

}  // namespace
}  // namespace velmir::agent::assist
