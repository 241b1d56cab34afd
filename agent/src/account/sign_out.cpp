#include "account/sign_out.hpp"

#include "account/dashboard_request.hpp"

namespace velmir::agent {

void sign_out_at_dashboard(const GatewayConfig& gateway, SecureString token) {
    static_cast<void>(send_dashboard_request(gateway, {.method = HttpMethod::Post,
                                                       .path = gateway.sign_out_path,
                                                       .bearer = token,
                                                       .body_limit = 0}));
}

}  // namespace velmir::agent
