#pragma once
// The account's shared state: the signed-in session and the browser sign-in in progress, each
// under a lock of its own (never both held at once).

#include <optional>

#include "account/session.hpp"
#include "base/secure_bytes.hpp"
#include "platform/monotonic_clock.hpp"
#include "slot.hpp"

namespace velmir::agent {

// The browser sign-in in progress.
struct PendingSocialSignIn {
    SecureBytes link;
};

struct AccountState {
    explicit AccountState(
        const platform::MonotonicClock& clock = platform::system_monotonic_clock()) noexcept
        : session(clock) {}

    SessionStore session;
    Slot<std::optional<PendingSocialSignIn>> social;
};

}  // namespace velmir::agent
