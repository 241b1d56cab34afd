#pragma once
// The system's wall clock behind an interface, so that every age and time-stamp rule can be tested
// at its exact limit without waiting.

#include <chrono>
#include <cstdint>
#include <optional>

namespace velmir::platform {

using WallTime = std::chrono::system_clock::time_point;

class WallClock {
  public:
    virtual ~WallClock() = default;
    virtual WallTime now() const = 0;
};

// The real clock of the system.
const WallClock& system_wall_clock();

// Whole seconds since 1970-01-01 UTC, truncated; none when the time is not after 1970.
std::optional<std::uint64_t> unix_seconds(WallTime time);

}  // namespace velmir::platform
