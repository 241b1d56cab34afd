/*
 * Reads the steady clock and works out the time a deadline has left.
 */
#include "api-client/deadline.hpp"

namespace velmir::api {

MonotonicClock system_monotonic_clock() {
    return [] { return std::chrono::steady_clock::now(); };
}

std::optional<std::chrono::milliseconds> Deadline::remaining() const {
    const auto left = at_ - clock_();
    if (left <= SteadyTime::duration::zero()) {
        return std::nullopt;
    }
    // Rounded up: 0.2 ms left gives 1, not 0.
    return std::chrono::ceil<std::chrono::milliseconds>(left);
}

}  // namespace velmir::api
