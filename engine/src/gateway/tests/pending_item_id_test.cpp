// The item id worked out beside the operation: its value, given once, and its thread, which never
// outlives it, whether the id was asked for or dropped with the failed operation.
#include "gateway/pending_item_id.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "text/text_token.hpp"

namespace velmir::engine {
namespace {

// Set when the work's thread runs its exit handlers, which happens only once its work is over.
std::atomic<int> exited_threads{0};

struct CountsItsExit {
    ~CountsItsExit() { exited_threads.fetch_add(1); }
};

// The work of a large token: long enough that a thread left running would still be at it.
PendingItemId::Work large_token_work(std::atomic<int>& runs) {
    return [&runs]() -> std::optional<std::string> {
        thread_local CountsItsExit marker;
        (void)marker;
        runs.fetch_add(1);
        const TokenNonce nonce{1};
        const TokenTag tag{2};
        const Bytes body(kMaxTextPlaintext, 0x5A);
        std::optional<std::string> id;
        for (int i = 0; i < 8; ++i) id = text_item_id(nonce, tag, body);
        return id;
    };
}

TEST(PendingItemId, TheIdIsTheWorksGivenOnceAndTheThreadIsGoneWhenItIsDropped) {
    const std::optional<std::string> expected =
        text_item_id(TokenNonce{1}, TokenTag{2}, Bytes(kMaxTextPlaintext, 0x5A));
    ASSERT_TRUE(expected.has_value());
    const struct {
        const char* what;
        int gets;
    } cases[] = {{"asked for twice", 2}, {"dropped unasked, as by a failure", 0}};
    for (const auto& c : cases) {
        std::atomic<int> runs{0};
        const int exited_before = exited_threads.load();
        {
            PendingItemId pending(large_token_work(runs));
            for (int i = 0; i < c.gets; ++i) EXPECT_EQ(pending.get(), expected) << c.what;
        }
        EXPECT_EQ(runs.load(), 1) << c.what;
        EXPECT_EQ(exited_threads.load(), exited_before + 1) << c.what << ": a thread outlived it";
    }
}

}  // namespace
}  // namespace velmir::engine
