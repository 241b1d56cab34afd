// The Dock's two waits on a clock the test moves: the position watcher's 400 ms of quiet and the
// sign-in long poll's 20 s.
#include <gtest/gtest.h>

#include <thread>

#include "dock/dock_session.hpp"
#include "dock/dock_window.hpp"
#include "wait_turns.hpp"

namespace velmir::agent::dock {
namespace {

using namespace std::chrono_literals;

class StepClock : public platform::MonotonicClock {
  public:
    platform::MonotonicTime now() const override { return now_; }
    void advance(std::chrono::milliseconds step) { now_ += step; }

  private:
    platform::MonotonicTime now_{std::chrono::hours(1)};
};

TEST(DockWatcher, WaitsForFourHundredMillisecondsWithoutAMove) {
    StepClock clock;
    DockMoveRecord record;
    int steps = 0;
    // Moves at 0 and 300 ms (the second while the watcher waits): quiet from 700 ms, seen at the
    // first 150 ms step after it (750).
    record.last_move = clock.now();
    wait_for_quiet_moves(record, clock, [&](std::chrono::milliseconds step) {
        EXPECT_EQ(step, kDockWatchStep);
        clock.advance(step);
        ++steps;
        if (steps == 2) record.last_move = clock.now();  // 300 ms
        ASSERT_LT(steps, 100);
    });
    EXPECT_EQ(steps, 5);  // 750 ms
}

TEST(DockWatcher, NoMoveRecordedEndsAtOnceAndAMoveInTheFutureKeepsWaiting) {
    StepClock clock;
    DockMoveRecord none;
    int steps = 0;
    wait_for_quiet_moves(none, clock, [&](std::chrono::milliseconds step) {
        clock.advance(step);
        ++steps;
    });
    EXPECT_EQ(steps, 1);

    DockMoveRecord future;
    future.last_move = clock.now() + 1s;
    steps = 0;
    wait_for_quiet_moves(future, clock, [&](std::chrono::milliseconds step) {
        clock.advance(step);
        ++steps;
        ASSERT_LT(steps, 100);
    });
    // 1 s ahead, then 400 ms of quiet: 1400 ms, the step after it at 1500.
    EXPECT_EQ(steps, 10);
}

TEST(DockSession, SeenTextsAreExact) {
    EXPECT_EQ(seen_state(std::string("in")), true);
    EXPECT_EQ(seen_state(std::string("out")), false);
    for (const char* other : {"IN", "Out", "", " in", "yes"})
        EXPECT_EQ(seen_state(std::string(other)), std::nullopt) << other;
    EXPECT_EQ(seen_state(std::nullopt), std::nullopt);
}

TEST(DockSession, AnswersAtOnceWhenTheStateDiffersElseAfterTwentySeconds) {
    StepClock clock;
    account::SessionStore session(clock);
    std::chrono::milliseconds waited{0};
    const auto sleep = [&](std::chrono::milliseconds step) {
        EXPECT_EQ(step, kDockWaitStep);
        clock.advance(step);
        waited += step;
        return true;
    };
    // Signed out: no `seen` or "in" answer at once; "out" waits the whole 20 s.
    EXPECT_FALSE(wait_dock_signed_in(session, std::nullopt, clock, sleep));
    EXPECT_EQ(waited, 0ms);
    EXPECT_FALSE(wait_dock_signed_in(session, true, clock, sleep));
    EXPECT_EQ(waited, 0ms);
    EXPECT_FALSE(wait_dock_signed_in(session, false, clock, sleep));
    EXPECT_EQ(waited, 20s);
}

TEST(DockSession, AWaitToldToEndAnswersAtOnceAsItsTimesEndWould) {
    StepClock clock;
    account::SessionStore session(clock);
    int steps = 0;
    // The step is cut short by a newer wait: the state is looked at once more, then the answer of
    // the end of the wait comes, what the page showed.
    const auto cut_short = [&](std::chrono::milliseconds step) {
        clock.advance(step / 5);
        ++steps;
        return false;
    };
    EXPECT_FALSE(wait_dock_signed_in(session, false, clock, cut_short));
    EXPECT_EQ(steps, 1);
}

TEST(WaitTurns, ANewerWaitEndsTheOneBeforeItOfItsWindowOnly) {
    WaitTurns turns;
    const std::stop_token first = turns.take("dock");
    const std::stop_token other_window = turns.take("assist");
    EXPECT_FALSE(first.stop_requested());
    const std::stop_token second = turns.take("dock");
    EXPECT_TRUE(first.stop_requested());
    EXPECT_FALSE(second.stop_requested());
    EXPECT_FALSE(other_window.stop_requested());

    // A pause ends as soon as its turn is taken, from another thread, and says so.
    const std::stop_token waiting = turns.take("dock");
    bool whole = true;
    std::thread pause([&] { whole = pause_unless_stopped(std::chrono::hours(1), waiting); });
    (void)turns.take("dock");
    pause.join();
    EXPECT_FALSE(whole);
    EXPECT_TRUE(pause_unless_stopped(1ms, turns.take("dock")));
}

}  // namespace
}  // namespace velmir::agent::dock
