#pragma once

#include <openssl/types.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "api-client/api_error.hpp"

// The parts of building a gateway client, each testable alone.
namespace velmir::api_client {

struct GatewayAddress {
    std::string host;       // as written, letters keep their case
    std::string base_path;  // the path without its trailing "/", may be empty
    std::uint16_t port = 443;
};

// The gateway's base URL, checked rule by rule; every refusal is InvalidAddress. Only https
// passes: an http URL is read through the same rules and refused at the end.
ApiResult<GatewayAddress> parse_gateway_address(std::string_view url);

}  // namespace velmir::api_client

namespace velmir::api_client::detail {

// The engine's own OpenSSL library context: the default provider and the hybrid group provider,
// loaded once for the process. Null when OpenSSL refuses to set it up.
OSSL_LIB_CTX* tls_library_context();

// Hands the CERTIFICATE blocks of the PEM text (the first is the device's own) and the PKCS#8
// DER key to the configuration. ClientCertificate when the text has no such block, is not valid
// PEM, or the certificate and key are refused or do not belong together.
ApiResult<void> use_client_certificate(SSL_CTX* context, std::string_view certificate_pem,
                                       std::span<const std::uint8_t> private_key_pkcs8);

}  // namespace velmir::api_client::detail
