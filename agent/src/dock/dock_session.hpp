#pragma once
// The Dock's long poll of the sign-in state: an answer as soon as it differs from what the page
// shows, else after 20 s. It only ever tries the session's lock.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "account/session.hpp"
#include "platform/monotonic_clock.hpp"

namespace velmir::agent::dock {

inline constexpr auto kDockWaitLimit = std::chrono::seconds(20);
inline constexpr auto kDockWaitStep = std::chrono::milliseconds(500);

// What the page last showed: "in" or "out" exactly; anything else (or nothing) is none.
std::optional<bool> seen_state(const std::optional<std::string>& seen);

// `sleep` waits one step and says whether it did: false ends the wait early, with the answer of
// its end (the state once more when it differs from `seen`, else what the page showed).
bool wait_dock_signed_in(const account::SessionStore& session, std::optional<bool> seen,
                         const platform::MonotonicClock& clock,
                         const std::function<bool(std::chrono::milliseconds)>& sleep);

}  // namespace velmir::agent::dock
