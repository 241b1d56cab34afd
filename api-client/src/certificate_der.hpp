#pragma once

#include <openssl/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace velmir::api::detail {

struct X509Free {
    void operator()(X509* certificate) const;
};
using X509Certificate = std::unique_ptr<X509, X509Free>;

// Exactly one DER certificate with nothing after it; null otherwise. The TLS library's error
// queue is left empty either way, so none of its text travels further.
X509Certificate read_x509_der(std::span<const std::uint8_t> der);

// The DER SubjectPublicKeyInfo of exactly one DER certificate; nothing when it cannot be read.
std::optional<std::vector<std::uint8_t>> certificate_public_key_der(
    std::span<const std::uint8_t> der);

}  // namespace velmir::api::detail
