#pragma once
// The browser sign-in's one-shot HTTP listener on the loopback address. The browser comes back
// to it from the dashboard with the attempt's state and a one-time token; every other program on
// the machine may knock too, so only loopback peers of the person's own account are served, one
// connection at a time, each read within a time bound and an 8 KiB cap, at most 64 per attempt.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "account/sign_in_reply.hpp"
#include "base/result.hpp"
#include "base/unique_fd.hpp"
#include "engine_client/command_error.hpp"
#include "platform/monotonic_clock.hpp"

namespace velmir::agent::account {

inline constexpr std::size_t kMaxCallbackConnections = 64;
inline constexpr std::size_t kMaxCallbackRequestBytes = 8'191;

// The time limits of one attempt; tests shorten them.
struct CallbackTiming {
    std::chrono::milliseconds attempt{std::chrono::minutes(5)};  // the whole wait
    // Reading one request: each receive waits at most `receive`, and the whole request must be
    // in within `connection` (never past the attempt's end), so a peer that trickles bytes
    // cannot hold the attempt. Writing a page waits at most `receive`.
    std::chrono::milliseconds connection{std::chrono::seconds(10)};
    std::chrono::milliseconds receive{std::chrono::seconds(5)};
    std::chrono::milliseconds poll{100};  // how often the wait looks at the cancel flag and clock
};

// Exchanges the callback's one-time token at the dashboard.
using OneTimeTokenExchange =
    std::function<Result<DashboardSignIn, engine_client::CommandError>(std::string_view code)>;

class CallbackListener {
  public:
    // A listener on 127.0.0.1 at a port the system chooses; "internal" when that fails.
    static Result<CallbackListener, engine_client::CommandError> open();

    std::uint16_t port() const noexcept { return port_; }

    // Serves connections until one ends the attempt: a callback with this state and a one-time
    // token that `exchange` turns into a session (the browser gets the success page, or the
    // failure page and the exchange's error), or an error sent back ("social_denied",
    // "social_failed"); "cancelled" once `cancel` is set, "social_timeout" when `timing.attempt`
    // has passed on `clock`, "social_failed" at the 65th connection (closed without a page).
    // A connection from another account's program (or one whose account cannot be told) is
    // closed unread, without a page, and not counted.
    // Anything else gets a page and the wait goes on: 404 "nothing here" for a request that is no
    // callback of this attempt, 400 for one that cannot be read, the wrong-browser page for a
    // sign-in the dashboard stopped in another browser.
    Result<DashboardSignIn, engine_client::CommandError> wait(std::string_view state,
                                                              const std::atomic<bool>& cancel,
                                                              const OneTimeTokenExchange& exchange,
                                                              const platform::MonotonicClock& clock,
                                                              const CallbackTiming& timing = {});

  private:
    CallbackListener(UniqueFd socket, std::uint16_t port)
        : socket_(std::move(socket)), port_(port) {}

    UniqueFd socket_;
    std::uint16_t port_ = 0;
};

}  // namespace velmir::agent::account
