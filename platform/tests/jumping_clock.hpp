#pragma once
// A monotonic clock that runs with the system's and jumps forward when the test says, from any
// thread: code that waits on real sockets keeps its real pace, while a limit of minutes is
// reached at once.

#include <atomic>
#include <chrono>

#include "platform/monotonic_clock.hpp"

namespace velmir::test {

class JumpingClock final : public platform::MonotonicClock {
  public:
    platform::MonotonicTime now() const override {
        return std::chrono::steady_clock::now() + std::chrono::nanoseconds(ahead_.load());
    }
    void jump(std::chrono::nanoseconds span) { ahead_ += span.count(); }

  private:
    std::atomic<std::chrono::nanoseconds::rep> ahead_{0};
};

}  // namespace velmir::test
