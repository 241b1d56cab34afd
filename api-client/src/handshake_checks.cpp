#include "handshake_checks.hpp"

#include <openssl/obj_mac.h>
#include <openssl/tls1.h>

#include "hybrid_provider.hpp"

namespace velmir::api::detail {
namespace {

// libssl's identifier of the configuration's group.
long group_identifier(TlsKeyExchange key_exchange) {
    // libssl names a group it has no built-in identifier for by its code point.
    return key_exchange == TlsKeyExchange::SecP256r1MLKEM768
               ? static_cast<long>(TLSEXT_nid_unknown | kHybridGroupId)
               : NID_X9_62_prime256v1;
}

}  // namespace

ApiResult<void> check_handshake_facts(const HandshakeFacts& facts, TlsKeyExchange key_exchange) {
    if (facts.alpn != std::optional<std::string_view>{"http/1.1"}) {
        return ApiErrorKind::Tls;
    }
    if (facts.group == NID_undef || facts.version != TLS1_3_VERSION ||
        facts.group != group_identifier(key_exchange)) {
        return ApiErrorKind::TlsPolicy;
    }
    return {};
}

}  // namespace velmir::api::detail
