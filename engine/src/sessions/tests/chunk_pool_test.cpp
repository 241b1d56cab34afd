// The chunk pool's fed runs: work on a chunk starts as soon as its input is in, beside the feeding
// of the next, and a feed that fails stops every chunk not yet taken.
#include "sessions/chunk_pool.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace velmir::engine {
namespace {

using namespace std::chrono_literals;

TEST(ChunkPool, EachChunksWorkSeesWhatItsFeedBroughtInWhateverTheCount) {
    ChunkPool pool(3);
    for (std::size_t count = 1; count <= 8; ++count) {
        std::array<int, 8> fed{};
        std::array<std::atomic<int>, 8> seen{};
        std::array<std::atomic<int>, 8> runs{};
        const bool whole = pool.run_fed(
            count,
            [&](std::size_t i) {
                fed[i] = static_cast<int>(i) + 100;
                return true;
            },
            [&](std::size_t i) {
                seen[i] = fed[i];
                ++runs[i];
            });
        EXPECT_TRUE(whole) << count;
        for (std::size_t i = 0; i < count; ++i) {
            EXPECT_EQ(seen[i].load(), static_cast<int>(i) + 100) << count << " " << i;
            EXPECT_EQ(runs[i].load(), 1) << count << " " << i;
        }
    }
}

// The feed of chunk 1 waits for chunk 0's work to have begun: a pool that ran no work before the
// whole feed was in would never let it.
TEST(ChunkPool, AChunksWorkStartsWhileTheNextIsStillBeingFed) {
    ChunkPool pool(3);
    std::mutex lock;
    std::condition_variable changed;
    bool first_began = false;
    bool overlapped = false;
    pool.run_fed(
        2,
        [&](std::size_t i) {
            if (i == 1) {
                std::unique_lock hold(lock);
                overlapped = changed.wait_for(hold, 10s, [&] { return first_began; });
            }
            return true;
        },
        [&](std::size_t i) {
            if (i != 0) return;
            const std::lock_guard hold(lock);
            first_began = true;
            changed.notify_all();
        });
    EXPECT_TRUE(overlapped);
}

TEST(ChunkPool, AFeedThatFailsStopsEveryChunkFromItOn) {
    for (const bool helpers_busy : {false, true}) {
        ChunkPool pool(helpers_busy ? 0 : 3);
        for (std::size_t fails_at = 0; fails_at < 8; ++fails_at) {
            std::array<std::atomic<int>, 8> runs{};
            const bool whole = pool.run_fed(
                8, [&](std::size_t i) { return i != fails_at; }, [&](std::size_t i) { ++runs[i]; });
            EXPECT_FALSE(whole) << fails_at;
            for (std::size_t i = fails_at; i < 8; ++i) {
                EXPECT_EQ(runs[i].load(), 0) << "fails at " << fails_at << ", chunk " << i;
            }
            for (std::size_t i = 0; i < fails_at; ++i) EXPECT_LE(runs[i].load(), 1);
        }
        // The pool serves the next run whole.
        std::atomic<int> runs{0};
        EXPECT_TRUE(pool.run_fed(
            8, [](std::size_t) { return true; }, [&](std::size_t) { ++runs; }));
        EXPECT_EQ(runs.load(), 8);
    }
}

}  // namespace
}  // namespace velmir::engine
