#pragma once
// The one wait of every reader and writer over a non-blocking descriptor: until it is ready or a
// deadline passes, going on when a signal interrupts it.

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

namespace velmir {

// What the time is now; the system's steady clock unless a caller (a test) keeps time of its own.
using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;

enum class WaitOutcome : std::uint8_t {
    Ready,     // an entry has events: each entry's revents says which
    TimedOut,  // the deadline came first
    Failed,    // poll failed: errno says why
};

// Waits until an entry of `fds` shows an event, or until `deadline` on `now`'s clock; without a
// deadline, as long as it takes. A deadline already passed is a timeout even when an entry is
// ready. A poll that waited out the whole time left is a timeout whatever the clock reads after
// it, so that a clock that stands still ends the wait too.
WaitOutcome wait_ready(std::span<pollfd> fds,
                       std::optional<std::chrono::steady_clock::time_point> deadline,
                       const SteadyNow& now = std::chrono::steady_clock::now) noexcept;

// The same for one descriptor and the events it waits for.
WaitOutcome wait_ready(int fd, short events,
                       std::optional<std::chrono::steady_clock::time_point> deadline,
                       const SteadyNow& now = std::chrono::steady_clock::now) noexcept;

}  // namespace velmir
