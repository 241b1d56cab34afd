#pragma once
// The signed-in account: at most one session, kept only in memory behind the session mutex, and
// the one rule every user of it follows. Its age is measured on the monotonic clock, so changing
// the computer's date neither ends nor extends it.
//
// The rule: lock the mutex (waiting if need be), then the live-session check: no session, or one
// that has lived past its last whole second (removed at once), is "not_signed_in" and nothing is
// sent. An operation that sends the token keeps the mutex until its reply is in; when that reply
// is "login_required" the session is removed before the mutex goes. Any other failure keeps it.
// Pollers that must never wait ask current_user_id(), a try-lock.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "account/session_token.hpp"
#include "account/sign_in_reply.hpp"
#include "base/result.hpp"
#include "engine_client/command_error.hpp"
#include "platform/monotonic_clock.hpp"

namespace velmir::agent {

enum class SignInMethod : std::uint8_t { Password, Google, Github };

// "password", "google", "github".
std::string_view sign_in_method_name(SignInMethod method) noexcept;

inline constexpr std::chrono::seconds kSessionLifetime{86'400};
// A browser sign-in proves the account afresh for this long (a device reset then needs no
// password).
inline constexpr std::chrono::seconds kReauthWindow{300};

struct AccountSession {
    SessionToken token;
    std::string user_id;  // 36 characters, lower-case UUID form
    std::string email;
    platform::MonotonicTime signed_in_at;
    SignInMethod method = SignInMethod::Password;
};

// The time since `signed_in_at`; none is negative.
std::chrono::nanoseconds session_age(const AccountSession& session,
                                     platform::MonotonicTime now) noexcept;
// Alive while at least one whole second of the lifetime is left: an age of at most 86,399 s.
bool session_alive(std::chrono::nanoseconds age) noexcept;

// What the pages are told of the session (never its token).
struct SessionInfo {
    bool signed_in = false;
    std::optional<std::string> email;
    std::optional<std::string> user_id;
    std::uint64_t seconds_left = 0;  // whole seconds left of the lifetime
    std::optional<SignInMethod> method;
    std::uint64_t reauth_seconds_left = 0;  // browser sign-ins only; 0 for a password
};

// The session as seen at `now`: signed out for none or one no longer alive.
SessionInfo session_snapshot(const AccountSession* session, platform::MonotonicTime now);
// {"signed_in","email","user_id","seconds_left","method","reauth_seconds_left"} in that order,
// absent texts as null.
nlohmann::ordered_json session_info_json(const SessionInfo& info);

// What current_user_id() found, without waiting.
struct CurrentUser {
    enum class State : std::uint8_t {
        Busy,      // someone holds the session mutex: keep the previous answer
        None,      // signed out, or the session is no longer alive
        SignedIn,  // `user_id` holds a copy of the session's
    };
    State state = State::None;
    std::string user_id;
};

class SessionStore;

// The session mutex held over a live session: made only by SessionStore::lock_live(). While it
// lives, nobody else reads or changes the session. Once settle() has removed the session, only
// release() and the end of the scope remain.
class LiveSession {
  public:
    LiveSession(LiveSession&&) noexcept = default;
    LiveSession& operator=(LiveSession&&) noexcept = default;

    const AccountSession& session() const noexcept { return **slot_; }
    std::string_view token() const noexcept { return session().token.text(); }
    const std::string& user_id() const noexcept { return session().user_id; }

    // Passes an answer on; "login_required" first removes the session (its token wiped), with
    // the mutex still held, so nobody sends the refused token again.
    template <class T>
    Result<T, engine_client::CommandError> settle(Result<T, engine_client::CommandError> answer) {
        if (!answer.ok() && answer.error().code == "login_required") drop();
        return answer;
    }

    // Lets the mutex go before the end of the scope (a command that only needs the check).
    void release() noexcept;

  private:
    friend class SessionStore;
    LiveSession(std::unique_lock<std::mutex> lock, std::optional<AccountSession>& slot) noexcept
        : lock_(std::move(lock)), slot_(&slot) {}
    void drop() noexcept;

    std::unique_lock<std::mutex> lock_;
    std::optional<AccountSession>* slot_;
};

// The one signed-in session of the agent and its mutex. Safe from any number of threads.
class SessionStore {
  public:
    explicit SessionStore(
        const platform::MonotonicClock& clock = platform::system_monotonic_clock()) noexcept
        : clock_(&clock) {}
    SessionStore(const SessionStore&) = delete;
    SessionStore& operator=(const SessionStore&) = delete;

    // A sign-in's accepted reply becomes the session, signed in now; the session it replaces
    // comes back (the browser sign-in signs it out at the dashboard, the email sign-in lets it
    // go). Holds the mutex only to store.
    std::optional<AccountSession> sign_in(DashboardSignIn signed_in, SignInMethod method);

    // Takes the session out whatever its age (sign-out, device reset).
    std::optional<AccountSession> take();

    // Removes a session that is no longer alive, then describes what is left.
    SessionInfo info();

    // Never waits, never removes anything, never gives the token.
    CurrentUser current_user_id() const;

    // The rule's first two steps: waits for the mutex, then the live-session check.
    Result<LiveSession, engine_client::CommandError> lock_live();

    // The whole rule around `body`, which gets the LiveSession and gives a
    // Result<T, CommandError>: the mutex is held from the check until `body` has returned, and a
    // "login_required" answer removes the session.
    template <class Body>
    auto use(Body&& body) -> std::invoke_result_t<Body, LiveSession&> {
        auto live = lock_live();
        if (!live) return live.error();
        return live->settle(std::forward<Body>(body)(*live));
    }

  private:
    const platform::MonotonicClock* clock_;
    mutable std::mutex mutex_;
    std::optional<AccountSession> session_;
};

}  // namespace velmir::agent
