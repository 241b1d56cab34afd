#pragma once
// What a dashboard sign-in reply gives the agent (the email sign-in's and the browser sign-in's
// token exchange read it alike): the session token, from the "set-auth-token" header when the
// reply has one, else from the body; the account's user id; and, for the exchange, its email.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "account/reply_json.hpp"
#include "account/session_token.hpp"
#include "base/result.hpp"
#include "base/secure_bytes.hpp"
#include "engine_client/command_error.hpp"

namespace velmir::agent::account {

inline constexpr std::size_t kMaxSessionTokenBytes = 4'096;
inline constexpr std::size_t kMaxEmailBytes = 320;

struct DashboardSignIn {
    SessionToken token;
    std::string user_id;  // 36 characters, lower-case UUID form
    std::string email;
};

// 1 to 4,096 bytes of 0x21..0x7E without a quotation mark or backslash: a token the agent can
// send as a bearer both in a header and in the engine's requests, which refuse any text that
// needed a JSON escape.
bool is_session_token(std::string_view token) noexcept;

// The header token when the reply has one (then the body's tokens are not looked at, even when
// the header's fails the test), else the first text among the body's "token", "sessionToken",
// "accessToken", "session"."token", "data"."token", "data"."session"."token"; the user id is the
// first text among "user"."id", "userId", "data"."user"."id", "session"."userId". The email is
// kept as the caller gives it. Any failure is "gateway_unreachable".
Result<DashboardSignIn, engine_client::CommandError> parse_sign_in_reply(
    const SecretJson& reply, const std::optional<SecureString>& header_token,
    std::string_view email);

// An email the browser sign-in takes from the reply: 1 to 320 bytes of UTF-8 without a control
// character (below U+0020, U+007F..U+009F).
bool is_reply_email(std::string_view text) noexcept;

// A 2xx exchange reply: the "set-auth-token" header is required (the body's tokens are not
// used), the email is the text "user"."email", the rest as parse_sign_in_reply reads it.
Result<DashboardSignIn, engine_client::CommandError> read_exchange_reply(
    const SecretJson& reply, const std::optional<SecureString>& header_token);

}  // namespace velmir::agent::account
