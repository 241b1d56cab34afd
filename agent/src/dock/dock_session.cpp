/*
 * Polls the session in steps until its sign-in state differs from the one the page showed, or
 * until the time or the sleeper ends the wait.
 */
#include "dock/dock_session.hpp"

namespace velmir::agent::dock {

std::optional<bool> seen_state(const std::optional<std::string>& seen) {
    if (seen == "in") return true;
    if (seen == "out") return false;
    return std::nullopt;
}

bool wait_dock_signed_in(const account::SessionStore& session, std::optional<bool> seen,
                         const platform::MonotonicClock& clock,
                         const std::function<bool(std::chrono::milliseconds)>& sleep) {
    const auto start = clock.now();
    bool ending = false;
    for (;;) {
        const account::CurrentUser user = session.current_user_id();
        std::optional<bool> known;
        // Busy leaves `known` empty, so a session in use is not taken for signed out.
        if (user.state != account::CurrentUser::State::Busy)
            known = user.state == account::CurrentUser::State::SignedIn;
        if (known && (!seen || *known != *seen)) return *known;
        if (ending || clock.now() - start >= kDockWaitLimit)
            return known.value_or(seen.value_or(false));
        // A refused sleep still gets one more look at the state before the answer.
        ending = !sleep(kDockWaitStep);
    }
}

}  // namespace velmir::agent::dock
