/*
 * Polls descriptors until one reports an event, the deadline passes or poll fails. The time left
 * is worked out afresh on every turn, so signals do not lengthen the wait.
 */
#include "base/wait_ready.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>

namespace velmir {

WaitOutcome wait_ready(std::span<pollfd> fds,
                       std::optional<std::chrono::steady_clock::time_point> deadline,
                       const SteadyNow& now) noexcept {
    for (;;) {
        int timeout = -1;
        bool whole_time_left = false;
        if (deadline) {
            // Rounded up, so that a wait never ends just short of the deadline and spins.
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(*deadline - now()).count();
            // A deadline already reached returns before any poll, even if a descriptor is ready.
            if (left <= 0) return WaitOutcome::TimedOut;
            timeout = static_cast<int>(std::min<decltype(left)>(left, INT_MAX));
            whole_time_left = timeout == left;
        }
        const int ready = ::poll(fds.data(), fds.size(), timeout);
        if (ready > 0) return WaitOutcome::Ready;
        // A wait cut to INT_MAX milliseconds can run out before the deadline, so it goes round
        // again.
        if (ready == 0 && whole_time_left) return WaitOutcome::TimedOut;
        if (ready < 0 && errno != EINTR) return WaitOutcome::Failed;
    }
}

WaitOutcome wait_ready(int fd, short events,
                       std::optional<std::chrono::steady_clock::time_point> deadline,
                       const SteadyNow& now) noexcept {
    // The entry's revents are dropped, so Ready here can also mean an error or hang-up.
    pollfd entry{fd, events, 0};
    return wait_ready(std::span(&entry, 1), deadline, now);
}

}  // namespace velmir
