#pragma once
// The system's monotonic clock behind an interface, so that limits of minutes and days (a sign-in
// attempt, a session's age) can be tested at their bound without waiting.

#include <chrono>

namespace velmir::platform {

using MonotonicTime = std::chrono::steady_clock::time_point;

class MonotonicClock {
  public:
    virtual ~MonotonicClock() = default;
    virtual MonotonicTime now() const = 0;
};

// The real monotonic clock of the system.
const MonotonicClock& system_monotonic_clock();

}  // namespace velmir::platform
