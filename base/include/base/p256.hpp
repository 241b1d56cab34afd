#pragma once
// P-256 (secp256r1) in the system's three uses: the ECDH half of the hybrid TLS group, on raw
// scalars and points; the device's certificate key, kept as PKCS#8, with its public key and its
// ECDSA signatures over SHA-256; and the check of the KMS's signatures on key envelopes. Points
// are uncompressed: 0x04 || X || Y.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/bytes.hpp"
#include "base/crypto_error.hpp"
#include "base/ossl_ptr.hpp"
#include "base/secure_bytes.hpp"

namespace velmir {

inline constexpr std::size_t kP256PointSize = 65;
inline constexpr std::size_t kP256ScalarSize = 32;
inline constexpr std::size_t kP256SecretSize = 32;     // an ECDH secret: the x-coordinate
inline constexpr std::size_t kP256SignatureSize = 64;  // r || s, 32 bytes each, big-endian
inline constexpr std::size_t kP256SpkiDerSize = 91;

using P256Point = std::array<std::uint8_t, kP256PointSize>;
using P256Signature = std::array<std::uint8_t, kP256SignatureSize>;

// A fresh key pair: a random scalar from 1 to n - 1 into `scalar`, its point into `point`.
// RandomFailed when no scalar can be drawn, KeyRejected when the library fails.
CryptoResult<void> p256_generate_key_pair(std::span<std::uint8_t, kP256ScalarSize> scalar,
                                          std::span<std::uint8_t, kP256PointSize> point);

// Whether the bytes are an uncompressed point on the curve (so never the point at infinity).
bool p256_point_is_valid(std::span<const std::uint8_t, kP256PointSize> point);

// The x-coordinate of scalar * peer point into `secret`; KeyRejected for a peer point that is not
// valid or a product at infinity, and `secret` is then left as it was.
CryptoResult<void> p256_ecdh(std::span<const std::uint8_t, kP256ScalarSize> scalar,
                             std::span<const std::uint8_t, kP256PointSize> peer_point,
                             std::span<std::uint8_t, kP256SecretSize> secret);

// A new key as PKCS#8 PrivateKeyInfo DER, in memory wiped when released; KeyRejected when the
// library fails.
CryptoResult<SecureBytes> p256_generate_pkcs8();

// The private key of a PKCS#8 PrivateKeyInfo DER document that is the whole of `pkcs8`, made in
// `library` (the default context when null); null when it does not read. Any key type reads
// here: whoever uses the key checks its kind (p256_spki_der does).
OsslPtr<EVP_PKEY> read_pkcs8_key(ByteView pkcs8, OSSL_LIB_CTX* library = nullptr);

// The DER SubjectPublicKeyInfo of the public half of a P-256 key given as PKCS#8; KeyRejected
// unless the document is a P-256 key whose point is on the curve and matches its scalar.
CryptoResult<Bytes> p256_spki_der(ByteView pkcs8);

// The ECDSA signature with SHA-256 of `message` by `key`, DER encoded (ECDSA-Sig-Value);
// KeyRejected when the library refuses.
CryptoResult<Bytes> ecdsa_sign_sha256(EVP_PKEY& key, ByteView message);

// Whether `signature` (r || s) is a valid ECDSA signature with SHA-256 of `message` by the
// P-256 public key `public_key`; false also for a point or a signature the library refuses.
bool p256_verify_sha256(const P256Point& public_key, ByteView message,
                        const P256Signature& signature);

}  // namespace velmir
