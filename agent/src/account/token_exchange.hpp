#pragma once
// The browser sign-in's last step: the one-time token from the callback, with the PKCE verifier
// that only this agent knows, exchanged at the dashboard for a session.

#include <string_view>

#include "account/sign_in_reply.hpp"
#include "base/result.hpp"
#include "engine_client/command_error.hpp"
#include "settings.hpp"

namespace velmir::agent::account {

// POSTs {token, verifier} to the verify path and reads the reply like the email sign-in: 2xx
// signs in as read_exchange_reply reads the reply; 400, 401 and 403 "social_failed", 404 and
// 405 "wrong_address", 429 "rate_limited", anything else "gateway_unreachable".
Result<DashboardSignIn, engine_client::CommandError> exchange_one_time_token(
    const GatewayConfig& gateway, std::string_view one_time_token, std::string_view verifier);

}  // namespace velmir::agent::account
