#pragma once
// A monotonic clock that stands still until the test moves it, from any thread: ages and
// deadlines can then be checked to the nanosecond at their bounds.

#include <atomic>
#include <chrono>

#include "platform/monotonic_clock.hpp"

namespace velmir::test {

class StoppedClock final : public platform::MonotonicClock {
  public:
    platform::MonotonicTime now() const override {
        return platform::MonotonicTime(std::chrono::nanoseconds(at_.load()));
    }
    void advance(std::chrono::nanoseconds span) { at_ += span.count(); }

  private:
    // Far from the epoch, so a step back stays a valid time.
    std::atomic<std::chrono::nanoseconds::rep> at_{
        std::chrono::nanoseconds(std::chrono::hours(1000)).count()};
};

}  // namespace velmir::test
