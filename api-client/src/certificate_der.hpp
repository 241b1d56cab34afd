#pragma once

#include <openssl/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/ossl_ptr.hpp"

namespace velmir::api::detail {

// Exactly one DER certificate with nothing after it; null otherwise. The TLS library's error
// queue is left empty either way, so none of its text travels further.
OsslPtr<X509> read_x509_der(std::span<const std::uint8_t> der);

// The DER SubjectPublicKeyInfo of exactly one DER certificate; nothing when it cannot be read.
std::optional<std::vector<std::uint8_t>> certificate_public_key_der(
    std::span<const std::uint8_t> der);

}  // namespace velmir::api::detail
