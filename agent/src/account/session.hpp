#pragma once
// The signed-in account: at most one session, kept only in memory behind the session mutex, and
// the one rule every user of it follows. Its age is measured on the monotonic clock, so changing
// the computer's date neither ends nor extends it.
//
// The rule: lock the mutex, then the live-session check: no session, or one that has lived past
// its last whole second (removed at once), is "not_signed_in" and nothing is sent. Otherwise the
// operation copies out what it needs and lets the mutex go before it sends anything: the mutex is
// never held across a request to the engine or the dashboard, so no command waits behind another's
// network. Each session has an id of its own; an answer "login_required" removes the session only
// while that id is still the one stored, so a late answer to an earlier session never ends the
// session that replaced it. Any other failure keeps the session. Pollers that must never wait ask
// current_user_id(), a try-lock.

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

namespace velmir::agent::account {

enum class SignInMethod : std::uint8_t { Password, Google, Github };

// "password", "google", "github".
std::string_view sign_in_method_name(SignInMethod method) noexcept;

inline constexpr std::chrono::seconds kSessionLifetime{86'400};
// A browser sign-in proves the account afresh for this long (a device reset then needs no
// password).
inline constexpr std::chrono::seconds kReauthWindow{300};

// Which session: a new one for every sign-in of the agent's run, never 0.
using SessionId = std::uint64_t;

struct AccountSession {
    SessionToken token;
    std::string user_id;  // 36 characters, lower-case UUID form
    std::string email;
    platform::MonotonicTime signed_in_at;
    SignInMethod method = SignInMethod::Password;
    SessionId id = 0;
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

// What an operation took out of the live session under the mutex, used without it: a copy of the
// session, its token wiped as the copy goes. Made only by SessionStore::check_live().
class LiveSession {
  public:
    LiveSession(LiveSession&&) noexcept = default;
    LiveSession& operator=(LiveSession&&) noexcept = default;

    const AccountSession& session() const noexcept { return session_; }
    std::string_view token() const noexcept { return session_.token.text(); }
    const std::string& user_id() const noexcept { return session_.user_id; }
    SessionId id() const noexcept { return session_.id; }

    // Passes an answer on; "login_required" first removes the session this copy came from,
    // unless another has taken its place meanwhile.
    template <class T>
    Result<T, engine_client::CommandError> settle(Result<T, engine_client::CommandError> answer) {
        if (!answer.ok() && answer.error().code == ipc_proto::ErrorCode::login_required) drop();
        return answer;
    }

  private:
    friend class SessionStore;
    LiveSession(SessionStore& store, AccountSession session) noexcept
        : store_(&store), session_(std::move(session)) {}
    void drop() noexcept;

    SessionStore* store_;
    AccountSession session_;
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

    // The rule's first two steps, then a copy of the live session; the mutex is held only for
    // the check and the copy.
    Result<LiveSession, engine_client::CommandError> check_live();

    // The whole rule around `body`, which gets the LiveSession and gives a
    // Result<T, CommandError>: `body` runs without the mutex, and a "login_required" answer
    // removes the session it was given, if that is still the one stored.
    template <class Body>
    auto use(Body&& body) -> std::invoke_result_t<Body, LiveSession&> {
        auto live = check_live();
        if (!live) return live.error();
        return live->settle(std::forward<Body>(body)(*live));
    }

    // Whether the session `id` names is still the one stored: what a late answer may still
    // change on its behalf. Waits for the mutex, which no one holds for long.
    bool holds(SessionId id) const;

    // Removes the session `id` names, if it is still the one stored (its token wiped).
    void drop(SessionId id) noexcept;

  private:
    const platform::MonotonicClock* clock_;
    mutable std::mutex mutex_;
    std::optional<AccountSession> session_;
    SessionId last_id_ = 0;
};

}  // namespace velmir::agent::account
