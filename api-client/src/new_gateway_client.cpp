/*
 * Builds a GatewayClient from a base URL, certificate pins and an optional client certificate,
 * returning the first error it meets.
 */
#include "api-client/gateway_address.hpp"
#include "api-client/gateway_client.hpp"

namespace velmir::api {

ApiResult<GatewayClient> new_gateway_client(std::string_view base_url, std::vector<TlsPin> pins,
                                            std::optional<ClientCertificate> client_certificate) {
    auto address = parse_gateway_address(base_url);
    if (!address) {
        return address.error();
    }
    // An empty pin list is an error of its own, caught before any TLS setup, so that no client
    // exists without pins.
    if (pins.empty()) {
        return ApiErrorKind::NoPins;
    }
    auto configuration = TlsConfiguration::build(std::move(pins), std::move(client_certificate));
    if (!configuration) {
        return configuration.error();
    }
    return GatewayClient{std::move(address->host),
                         std::move(address->base_path),
                         address->port,
                         kDefaultRequestTimeout,
                         std::nullopt,
                         std::move(configuration.value())};
}

}  // namespace velmir::api
