#pragma once

#include <optional>
#include <string_view>

#include "api-client/api_error.hpp"
#include "api-client/tls_configuration.hpp"

namespace velmir::api::detail {

// What a finished handshake agreed on, as the TLS library reports it.
struct HandshakeFacts {
    std::optional<std::string_view> alpn;  // none when no protocol was chosen
    int version;                           // e.g. TLS1_3_VERSION
    long group;                            // libssl's group identifier; NID_undef without one
};

// The checks after the handshake, in order: ALPN exactly "http/1.1" (else Tls); a completed key
// exchange, TLS 1.3 and the configuration's group (else TlsPolicy). The last three repeat what
// the configuration enforces, against a TLS library that would let something else through.
ApiResult<void> check_handshake_facts(const HandshakeFacts& facts, TlsKeyExchange key_exchange);

}  // namespace velmir::api::detail
