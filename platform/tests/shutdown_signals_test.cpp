#include "platform/shutdown_signals.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "child_process.hpp"

namespace velmir::platform {
namespace {

// In a child: the signals stay blocked after the watcher, which the test process must not be.
TEST(ShutdownSignalWatcher, HandsEachSignalToItsHandlerFromAnyThread) {
    const std::string found = test::run_in_child([] {
        std::mutex mutex;
        std::condition_variable arrived;
        std::vector<ShutdownSignal> seen;
        auto watcher = ShutdownSignalWatcher::start([&](ShutdownSignal signal) {
            std::lock_guard hold(mutex);
            seen.push_back(signal);
            arrived.notify_all();
        });
        if (!watcher) return std::string("no watcher");
        // Threads started later have the signals blocked too, so a signal sent to the whole
        // process can only be taken by the watcher.
        std::thread other([] {
            sigset_t mask;
            ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
            if (sigismember(&mask, SIGTERM) != 1) ::_exit(3);
        });
        other.join();
        const ShutdownSignal expected[] = {ShutdownSignal::Terminate, ShutdownSignal::Interrupt,
                                           ShutdownSignal::HangUp};
        const int numbers[] = {SIGTERM, SIGINT, SIGHUP};
        for (std::size_t i = 0; i < 3; ++i) {
            ::kill(::getpid(), numbers[i]);
            std::unique_lock hold(mutex);
            if (!arrived.wait_for(hold, std::chrono::seconds(10),
                                  [&] { return seen.size() == i + 1; })) {
                return "signal " + std::to_string(numbers[i]) + " not seen";
            }
            if (seen[i] != expected[i]) return "signal " + std::to_string(numbers[i]) + " misread";
        }
        watcher.reset();
        // Once the watcher is gone a late signal waits, blocked, and ends nothing.
        ::kill(::getpid(), SIGTERM);
        return std::string();
    });
    EXPECT_EQ(found, "");
}

}  // namespace
}  // namespace velmir::platform
