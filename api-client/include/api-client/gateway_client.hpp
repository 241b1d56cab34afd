#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api-client/api_error.hpp"
#include "api-client/deadline.hpp"
#include "api-client/pin_verifier.hpp"
#include "api-client/tls_configuration.hpp"

namespace velmir::api {

// How long one gateway request may take when the operation sets no deadline of its own.
inline constexpr std::chrono::milliseconds kDefaultRequestTimeout{15'000};

// Everything one operation needs to send its requests to the gateway. Copies share the TLS
// configuration, which never changes once built.
struct GatewayClient {
    std::string host;
    std::string base_path;
    std::uint16_t port = 443;
    std::chrono::milliseconds request_timeout = kDefaultRequestTimeout;
    // Absent when built; the operation that owns the client may set its own deadline.
    std::optional<SteadyTime> deadline;
    std::shared_ptr<const TlsConfiguration> tls;
};

// Checks the address (InvalidAddress), then the pins (NoPins), then builds the TLS configuration
// (Tls, ClientCertificate, NotFips). The key buffer of the client certificate is wiped over its
// whole capacity before this returns, whatever the outcome.
ApiResult<GatewayClient> new_gateway_client(std::string_view base_url, std::vector<TlsPin> pins,
                                            std::optional<ClientCertificate> client_certificate);

}  // namespace velmir::api
