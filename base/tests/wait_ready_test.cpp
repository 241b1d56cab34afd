#include "base/wait_ready.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "base/unique_fd.hpp"
#include "interrupter.hpp"
#include "test_pipe.hpp"

namespace velmir {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using test::make_pipe;
using test::PipeEnds;

void put_byte(int fd) {
    const char byte = 'x';
    ASSERT_EQ(::write(fd, &byte, 1), 1);
}

// Signals keep interrupting the wait; it goes on and reports the byte that comes after them.
TEST(WaitReady, InterruptionsDoNotEndTheWait) {
    PipeEnds pipe = make_pipe();
    test::Interrupter interrupter;
    const int before = test::Interrupter::delivered();
    std::atomic<bool> waited{false};
    std::thread writer([&] {
        while (test::Interrupter::delivered() < before + 20 && !waited.load()) {
            std::this_thread::sleep_for(1ms);
        }
        put_byte(pipe.write.get());
    });
    interrupter.aim_at(::pthread_self());
    const WaitOutcome outcome = wait_ready(pipe.read.get(), POLLIN, Clock::now() + 60s);
    waited = true;
    interrupter.stop();
    writer.join();
    EXPECT_EQ(outcome, WaitOutcome::Ready);
    EXPECT_GE(test::Interrupter::delivered(), before + 20);
}

// The deadline is read on the caller's clock: one already passed ends the wait at once, even
// with bytes waiting; one still ahead lets a ready descriptor through.
TEST(WaitReady, TheDeadlineIsReadOnTheCallersClock) {
    PipeEnds pipe = make_pipe();
    put_byte(pipe.write.get());
    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline = start + 10min;
    struct Case {
        Clock::time_point now;
        WaitOutcome outcome;
    };
    for (const Case& test :
         {Case{deadline, WaitOutcome::TimedOut}, Case{deadline + 1h, WaitOutcome::TimedOut},
          Case{deadline - 1ms, WaitOutcome::Ready}}) {
        EXPECT_EQ(wait_ready(pipe.read.get(), POLLIN, deadline, [&] { return test.now; }),
                  test.outcome);
    }
    EXPECT_LT(Clock::now() - start, 5min);
}

// A clock that stands still never reaches the deadline; the poll that waited out the time left
// ends the wait all the same. The bound only keeps a broken build from hanging the suite.
TEST(WaitReady, ASilentDescriptorTimesOutOnAClockThatStandsStill) {
    PipeEnds pipe = make_pipe();
    const Clock::time_point frozen = Clock::now();
    auto waited = std::async(std::launch::async, [&] {
        return wait_ready(pipe.read.get(), POLLIN, frozen + 20ms, [&] { return frozen; });
    });
    if (waited.wait_for(30s) != std::future_status::ready) {
        pipe.write.reset();  // the hang-up ends a wait that did not end by itself
        FAIL() << "the wait did not end at its deadline";
    }
    EXPECT_EQ(waited.get(), WaitOutcome::TimedOut);
}

// Of several descriptors the ready one is marked, the others not.
TEST(WaitReady, TheReadyEntryIsMarked) {
    PipeEnds quiet = make_pipe();
    PipeEnds busy = make_pipe();
    put_byte(busy.write.get());
    std::array<pollfd, 2> entries{pollfd{quiet.read.get(), POLLIN, 0},
                                  pollfd{busy.read.get(), POLLIN, 0}};
    EXPECT_EQ(wait_ready(entries, std::nullopt), WaitOutcome::Ready);
    EXPECT_EQ(entries[0].revents, 0);
    EXPECT_NE(entries[1].revents & POLLIN, 0);
}

}  // namespace
}  // namespace velmir
