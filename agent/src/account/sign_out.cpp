/*
 * Sends one POST and drops its outcome. The token is taken by value, so the caller gives it up and
 * the bearer view stays valid during the call.
 */
#include "account/sign_out.hpp"

#include "account/dashboard_request.hpp"

namespace velmir::agent::account {

void sign_out_at_dashboard(const GatewayConfig& gateway, SessionToken token) {
    static_cast<void>(send_dashboard_request(gateway, {.method = HttpMethod::Post,
                                                       .path = gateway.sign_out_path,
                                                       .bearer = token.text(),
                                                       .body_limit = 0}));
}

}  // namespace velmir::agent::account
