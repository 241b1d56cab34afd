#pragma once
// The fresh proof of the account that a device reset asks for: the password checked again at the
// dashboard for the signed-in session.

#include <string_view>

#include "base/result.hpp"
#include "engine_client/command_error.hpp"
#include "settings.hpp"

namespace velmir::agent::account {

// POSTs {password} to the re-check path with the session's token as bearer. The body is read and
// parsed before the status is looked at, but an unusable body (too long, not UTF-8, not JSON) is
// only a body without the answer: 200 with an object whose "status" is the JSON true passes; any
// other 200, 400 and 401 "wrong_password"; 404 and 405 "wrong_address"; 429 "rate_limited";
// anything else "gateway_unreachable". The body holding the password is wiped once sent.
Result<void, engine_client::CommandError> recheck_password(const GatewayConfig& gateway,
                                                           std::string_view token,
                                                           std::string_view password);

// Whether a re-check reply's body says the password is right.
bool password_confirmed(std::string_view body);

}  // namespace velmir::agent::account
