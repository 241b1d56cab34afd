#pragma once
// Signing in with email and password at the dashboard.

#include <cstddef>
#include <string_view>

#include "account/sign_in_reply.hpp"
#include "base/result.hpp"
#include "engine_client/command_error.hpp"
#include "settings.hpp"

namespace velmir::agent::account {

inline constexpr std::size_t kMaxPasswordBytes = 1'024;

// An email of 1 to 320 bytes and a password of 1 to 1,024 bytes (not trimmed), else
// "bad_input": checked before anything else, so that nothing is sent.
Result<void, engine_client::CommandError> check_sign_in_input(std::string_view email,
                                                              std::string_view password);

// POSTs {email, password} to the sign-in path and reads the reply: its "set-auth-token" header
// and its whole body (at most 262,144 bytes of UTF-8, else "gateway_unreachable" whatever the
// status), then the status by its table: 2xx signs in (the session token and user id as
// parse_sign_in_reply reads them), 400 and 422 "bad_input", 401 "invalid_credentials", 403
// "sign_in_refused", 404 and 405 "wrong_address", 429 "rate_limited", any other status (a
// redirect among them: it is never followed, so the password is sent once) "gateway_unreachable".
// The body holding the password is wiped once sent; the caller wipes its own copy.
Result<DashboardSignIn, engine_client::CommandError> sign_in_with_email(
    const GatewayConfig& gateway, std::string_view email, std::string_view password);

}  // namespace velmir::agent::account
