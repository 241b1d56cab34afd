#pragma once

#include "base/bytes.hpp"
#include "base/crypto_error.hpp"

namespace velmir::key_provider {

inline constexpr std::size_t kP256SpkiDerSize = 91;

// The DER SubjectPublicKeyInfo of the public half of a P-256 private key given as PKCS#8;
// KeyRejected when the document is not a usable P-256 key.
CryptoResult<Bytes> p256_spki_der(ByteView pkcs8);

}  // namespace velmir::key_provider
