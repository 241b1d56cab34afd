#pragma once
// Ending a session at the dashboard.

#include "account/session_token.hpp"
#include "settings.hpp"

namespace velmir::agent::account {

// POSTs an empty body to the sign-out path with the session's token as bearer and waits for the
// outcome (at most the client's 15 seconds), which is ignored entirely: the reply's body is not
// read. The token is wiped when it goes.
void sign_out_at_dashboard(const GatewayConfig& gateway, SessionToken token);

}  // namespace velmir::agent::account
