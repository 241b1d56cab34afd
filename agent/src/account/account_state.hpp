#pragma once
// The account's shared state: the signed-in session and the browser sign-in in progress, each
// under a lock of its own (never both held at once).

#include <atomic>
#include <memory>
#include <optional>

#include "account/callback_listener.hpp"
#include "account/session.hpp"
#include "account/workspace_reply.hpp"
#include "app/private_link_page.hpp"
#include "base/secure_bytes.hpp"
#include "engine_client/command_error.hpp"
#include "platform/monotonic_clock.hpp"
#include "shared_fetch.hpp"
#include "slot.hpp"

namespace velmir::agent::account {

// The workspace loads in flight, one per session at most.
using WorkspaceLoads = SharedFetch<SessionId, Result<WorkspaceReply, engine_client::CommandError>>;

// The browser sign-in in progress.
struct PendingSocialSignIn {
    SecureBytes link;  // empty until the attempt has made and checked it
    // Set to end the attempt; which flag the slot holds says which attempt owns it.
    std::shared_ptr<std::atomic<bool>> cancel;
    // The page that hands the link to the browser, from the first open on; it goes with the slot.
    std::optional<app::PrivateLinkPage> page;
};

struct AccountState {
    explicit AccountState(
        const platform::MonotonicClock& time = platform::system_monotonic_clock()) noexcept
        : clock(&time), session(time) {}

    const platform::MonotonicClock* clock;
    SessionStore session;
    CallbackTiming social_timing;  // tests shorten it
    Slot<std::optional<PendingSocialSignIn>> social;
    WorkspaceLoads workspace_loads;
};

}  // namespace velmir::agent::account
