/*
 * Checks how messages reach the worker and how views reach those who wait for them. The queue is
 * first drained by hand, to show which messages merge, and then attached to a GLib main context
 * that another thread wakes. The board numbers its publications from 1, and a wait names the
 * version the caller already has. The hour-long limits are there so that only a publication, a
 * stop or kNoVersion can end a wait in reasonable time.
 */
#include "assist/worker_queue.hpp"

#include <gtest/gtest.h>

#include <glib.h>

#include <stop_token>
#include <thread>
#include <vector>

#include "assist/view_board.hpp"

namespace velmir::agent::assist {
namespace {

std::vector<WorkerMessage> take_all(WorkerQueue& queue) {
    std::vector<WorkerMessage> taken;
    while (auto message = queue.take()) taken.push_back(*message);
    return taken;
}

TEST(WorkerQueue, HandlesABurstOfChangesOnce) {
    WorkerQueue queue;
    ASSERT_TRUE(queue.valid());
    // Selection is posted ten times but taken once, at its first place ahead of Focus, because the
    // first one is still queued when the later ones arrive. Command is not merged: both posts come
    // out.
    for (int i = 0; i < 5; ++i) queue.post(WorkerMessage::Selection);
    queue.post(WorkerMessage::Focus);
    for (int i = 0; i < 5; ++i) queue.post(WorkerMessage::Selection);
    queue.post(WorkerMessage::Command);
    queue.post(WorkerMessage::Command);
    EXPECT_EQ(take_all(queue), (std::vector{WorkerMessage::Selection, WorkerMessage::Focus,
                                            WorkerMessage::Command, WorkerMessage::Command}));
}

TEST(WorkerQueue, WakesTheWorkersMainContext) {
    WorkerQueue queue;
    GMainContext* context = g_main_context_new();
    std::vector<WorkerMessage> handled;
    queue.attach(context, [&](WorkerMessage message) { handled.push_back(message); });
    std::thread poster([&] {
        queue.post(WorkerMessage::JobDone);
        queue.post(WorkerMessage::Selection);
        queue.post(WorkerMessage::Selection);
    });
    // All posts are made before the context first runs, so the wake-up has to be remembered. If it
    // were lost, the blocking iteration below would never return.
    poster.join();
    while (handled.size() < 2) g_main_context_iteration(context, TRUE);
    EXPECT_EQ(handled, (std::vector{WorkerMessage::JobDone, WorkerMessage::Selection}));
    queue.detach();
    g_main_context_unref(context);
}

TEST(ViewBoard, AWaitForAVersionNeverReachedReturnsAtOnce) {
    ViewBoard board;
    board.publish(view::Shield{SelectionMode::Decrypt});
    const auto [version, shown] = board.wait(ViewBoard::kNoVersion, std::chrono::hours(1));
    EXPECT_EQ(version, 1U);
    EXPECT_EQ(view_json(shown), R"({"kind":"shield","mode":"decrypt"})");
}

TEST(ViewBoard, APublicationWakesEveryWaiter) {
    ViewBoard board;
    std::vector<std::thread> waiters;
    std::vector<std::uint64_t> seen(3);
    for (std::size_t i = 0; i < seen.size(); ++i) {
        // A waiter that starts only after the publication finds version 1 instead of 0 and returns
        // at once, so the start order does not matter. Each thread writes its own element, and the
        // vector is read only after the joins.
        waiters.emplace_back([&, i] { seen[i] = board.wait(0, std::chrono::hours(1)).first; });
    }
    board.publish(view::Toast{"ok", "Encrypted", "Only your group can read it."});
    for (auto& waiter : waiters) waiter.join();
    EXPECT_EQ(seen, (std::vector<std::uint64_t>{1, 1, 1}));
}

TEST(ViewBoard, AWaitToldToStopEndsAtOnceWithTheVersionUnchanged) {
    ViewBoard board;
    board.publish(view::Shield{SelectionMode::Encrypt});
    std::stop_source stop;
    std::pair<std::uint64_t, AssistView> got;
    std::thread waiter([&] { got = board.wait(1, std::chrono::hours(1), stop.get_token()); });
    // The stop may come before or after the waiter begins to wait; both must end it.
    stop.request_stop();
    waiter.join();
    EXPECT_EQ(got.first, 1U);
    EXPECT_EQ(view_json(got.second), R"({"kind":"shield","mode":"encrypt"})");
    // Already stopped: no wait at all, and a new version is still given.
    EXPECT_EQ(board.wait(1, std::chrono::hours(1), stop.get_token()).first, 1U);
    board.publish(view::Hidden{});
    EXPECT_EQ(board.wait(1, std::chrono::hours(1), stop.get_token()).first, 2U);
}

}  // namespace
}  // namespace velmir::agent::assist
