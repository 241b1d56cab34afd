#include "api-client/gateway_address.hpp"
#include "api-client/gateway_client.hpp"
#include "wipe.hpp"

namespace velmir::api {

ApiResult<GatewayClient> new_gateway_client(std::string_view base_url, std::vector<TlsPin> pins,
                                            std::optional<ClientCertificate> client_certificate) {
    // The configuration takes the certificate over and wipes its key; a refusal before that
    // point must wipe it here.
    auto refuse = [&client_certificate](ApiErrorKind kind) -> ApiResult<GatewayClient> {
        if (client_certificate) {
            detail::wipe_and_release(client_certificate->private_key_pkcs8);
        }
        return kind;
    };
    auto address = parse_gateway_address(base_url);
    if (!address) {
        return refuse(address.error().kind);
    }
    if (pins.empty()) {
        return refuse(ApiErrorKind::NoPins);
    }
    auto configuration = TlsConfiguration::build(std::move(pins), std::move(client_certificate));
    if (!configuration) {
        return configuration.error();
    }
    return GatewayClient{std::move(address->host),
                         std::move(address->base_path),
                         address->port,
                         std::chrono::milliseconds{15000},
                         std::nullopt,
                         std::move(configuration.value())};
}

}  // namespace velmir::api
