/*
 * Keeps the one session in an optional guarded by a mutex and hands out copies or descriptions of
 * it. A sign-in is stored under a fresh id, check_live gives an operation its own copy, and the
 * operation's answer comes back through LiveSession::settle, which may call drop with that copy's
 * id. Age is worked out anew at each look, so a session past its lifetime can stay stored until
 * info or check_live comes across it.
 */
#include "account/session.hpp"

namespace velmir::agent::account {
namespace {

using engine_client::CommandError;

// The whole seconds of `span` minus `age`; 0 once the age reaches the span.
std::uint64_t whole_seconds_left(std::chrono::nanoseconds span, std::chrono::nanoseconds age) {
    // Returning early also keeps the difference positive for the unsigned result. The cast cuts
    // fractions: 86,400 s less an age of 10.5 s gives 86,389.
    if (age >= span) return 0;
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(span - age).count());
}

}  // namespace

std::string_view sign_in_method_name(SignInMethod method) noexcept {
    switch (method) {
        case SignInMethod::Password:
            return "password";
        case SignInMethod::Google:
            return "google";
        case SignInMethod::Github:
            return "github";
    }
    return "password";
}

std::chrono::nanoseconds session_age(const AccountSession& session,
                                     platform::MonotonicTime now) noexcept {
    // A reading at or before the sign-in counts as age zero, so the counts of seconds left never
    // exceed their spans.
    if (now <= session.signed_in_at) return std::chrono::nanoseconds(0);
    return std::chrono::duration_cast<std::chrono::nanoseconds>(now - session.signed_in_at);
}

bool session_alive(std::chrono::nanoseconds age) noexcept {
    // The second taken off matches the rounding down of the seconds shown: at 86,399 s one is
    // left, while at 86,399.5 s the count would be 0 and the session is already over.
    return age <= kSessionLifetime - std::chrono::seconds(1);
}

SessionInfo session_snapshot(const AccountSession* session, platform::MonotonicTime now) {
    if (session == nullptr) return {};
    // One reading of the clock for the test and both counts: an alive session never shows 0
    // seconds left.
    const std::chrono::nanoseconds age = session_age(*session, now);
    if (!session_alive(age)) return {};
    SessionInfo info;
    info.signed_in = true;
    info.email = session->email;
    info.user_id = session->user_id;
    info.seconds_left = whole_seconds_left(kSessionLifetime, age);
    info.method = session->method;
    // A browser sign-in 100.2 s old shows 199 here; from 300 s on it shows 0 while the session
    // itself lives on.
    info.reauth_seconds_left =
        session->method == SignInMethod::Password ? 0 : whole_seconds_left(kReauthWindow, age);
    return info;
}

nlohmann::ordered_json session_info_json(const SessionInfo& info) {
    const auto text = [](const std::optional<std::string>& value) {
        return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
    };
    // ordered_json keeps the members as listed; the plain json type would sort them by key.
    return {
        {"signed_in", info.signed_in},
        {"email", text(info.email)},
        {"user_id", text(info.user_id)},
        {"seconds_left", info.seconds_left},
        {"method", info.method ? nlohmann::ordered_json(sign_in_method_name(*info.method))
                               : nlohmann::ordered_json(nullptr)},
        {"reauth_seconds_left", info.reauth_seconds_left},
    };
}

void LiveSession::drop() noexcept {
    // Takes the store's mutex, so it must not be called with that mutex held, and the store must
    // outlive the copies made from it.
    store_->drop(session_.id);
}

std::optional<AccountSession> SessionStore::sign_in(DashboardSignIn signed_in,
                                                    SignInMethod method) {
    AccountSession session{std::move(signed_in.token), std::move(signed_in.user_id),
                           std::move(signed_in.email), clock_->now(), method};
    std::lock_guard lock(mutex_);
    // Counted up under the mutex and before the store, so two sign-ins never share an id and the
    // first gets 1.
    session.id = ++last_id_;
    return std::exchange(session_, std::move(session));
}

std::optional<AccountSession> SessionStore::take() {
    std::lock_guard lock(mutex_);
    // Exchanged rather than moved out: a moved-from optional still holds a value and would go on
    // counting as a session.
    return std::exchange(session_, std::nullopt);
}

SessionInfo SessionStore::info() {
    std::lock_guard lock(mutex_);
    // One reading serves both the removal and the snapshot, so the two cannot disagree about
    // whether the session is alive.
    const platform::MonotonicTime now = clock_->now();
    if (session_ && !session_alive(session_age(*session_, now))) session_.reset();
    return session_snapshot(session_ ? &*session_ : nullptr, now);
}

CurrentUser SessionStore::current_user_id() const {
    // A standard try-lock may also fail with no holder; that too is reported as Busy, not as
    // signed out.
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return {CurrentUser::State::Busy, {}};
    if (!session_ || !session_alive(session_age(*session_, clock_->now()))) return {};
    return {CurrentUser::State::SignedIn, session_->user_id};
}

Result<LiveSession, CommandError> SessionStore::check_live() {
    std::lock_guard lock(mutex_);
    if (session_ && !session_alive(session_age(*session_, clock_->now()))) session_.reset();
    if (!session_)
        return engine_client::command_error(engine_client::AgentErrorCode::not_signed_in);
    // The id travels with the copy: if session 4 is replaced by 5 during a request, drop(4) finds
    // another id and leaves 5 alone.
    return LiveSession(*this,
                       AccountSession{session_->token.copy(), session_->user_id, session_->email,
                                      session_->signed_in_at, session_->method, session_->id});
}

bool SessionStore::holds(SessionId id) const {
    std::lock_guard lock(mutex_);
    // Only the id counts, not the age: a session past its lifetime but not yet removed is still
    // held.
    return session_ && session_->id == id;
}

void SessionStore::drop(SessionId id) noexcept {
    std::lock_guard lock(mutex_);
    // The token's memory is wiped as the optional lets it go.
    if (session_ && session_->id == id) session_.reset();
}

}  // namespace velmir::agent::account
