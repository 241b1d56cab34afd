#pragma once

#include <openssl/types.h>

#include <cstdint>
#include <span>
#include <string_view>

#include "api-client/api_error.hpp"

namespace velmir::api::detail {

// Hands the CERTIFICATE blocks of the PEM text (the first is the device's own) and the PKCS#8
// DER key to the configuration. ClientCertificate when the text has no such block, is not valid
// PEM, or the certificate and key are refused or do not belong together.
ApiResult<void> use_client_certificate(SSL_CTX* context, std::string_view certificate_pem,
                                       std::span<const std::uint8_t> private_key_pkcs8);

}  // namespace velmir::api::detail
