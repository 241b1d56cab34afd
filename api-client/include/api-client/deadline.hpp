#pragma once

#include <chrono>
#include <functional>
#include <optional>

namespace velmir::api {

using SteadyTime = std::chrono::steady_clock::time_point;

// The monotonic clock that deadlines are measured on; tests inject their own.
using MonotonicClock = std::function<SteadyTime()>;

MonotonicClock system_monotonic_clock();

// One instant on the monotonic clock that bounds every wait of a request.
class Deadline {
  public:
    Deadline(SteadyTime at, MonotonicClock clock) : at_(at), clock_(std::move(clock)) {}

    SteadyTime at() const { return at_; }

    // The time left in whole milliseconds, a fraction counting as one more; nothing when the
    // deadline has passed or no time is left.
    std::optional<std::chrono::milliseconds> remaining() const;

  private:
    SteadyTime at_;
    MonotonicClock clock_;
};

}  // namespace velmir::api
