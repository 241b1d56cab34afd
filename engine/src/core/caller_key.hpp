#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace velmir::engine {

// The instants of requests, sessions and entries, on the monotonic clock.
using SteadyTime = std::chrono::steady_clock::time_point;

// Who is calling, as the pipe server established it: the client's uid and whether the program is
// the agent (true) or the browser host (false). Every per-caller count and every file session is
// keyed on both.
struct CallerKey {
    std::uint32_t session_id = 0;
    bool is_agent = false;

    friend bool operator==(const CallerKey&, const CallerKey&) = default;
};

// Hashes a caller key under a key drawn once per process, so that no caller can choose ids that
// collide in the tables keyed on it.
struct CallerKeyHash {
    std::size_t operator()(const CallerKey& key) const noexcept;
};

}  // namespace velmir::engine
