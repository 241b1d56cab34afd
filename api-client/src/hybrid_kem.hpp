#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "mlkem768.hpp"
#include "p256.hpp"

// The TLS 1.3 group SecP256r1MLKEM768 as a KEM: the client's share is its P-256 point followed by
// its ML-KEM-768 encapsulation key, the server's share its P-256 point followed by the ML-KEM-768
// ciphertext, and the shared secret the ECDH secret followed by the ML-KEM secret.
namespace velmir::api::detail {

inline constexpr std::size_t kHybridClientShareBytes = kP256PointBytes + kMlKem768PublicKeyBytes;
inline constexpr std::size_t kHybridServerShareBytes = kP256PointBytes + kMlKem768CiphertextBytes;
inline constexpr std::size_t kHybridSecretBytes = kP256SecretBytes + kMlKem768SharedSecretBytes;

struct HybridKey {
    bool has_public = false;
    bool has_private = false;
    std::uint8_t ec_point[kP256PointBytes];
    std::uint8_t mlkem_public[kMlKem768PublicKeyBytes];
    std::uint8_t ec_scalar[kP256ScalarBytes];
    std::uint8_t mlkem_secret[kMlKem768SecretKeyBytes];
};

[[nodiscard]] bool hybrid_generate(HybridKey& key);

// Writes the client share (kHybridClientShareBytes) of a key that has its public half.
void hybrid_write_public(const HybridKey& key, std::uint8_t* share);

// Takes a peer's client share as the key's public half, after checking both parts.
[[nodiscard]] bool hybrid_read_public(HybridKey& key, std::span<const std::uint8_t> share);

// Server side: a fresh server share and the shared secret for the peer's public key.
[[nodiscard]] bool hybrid_encapsulate(const HybridKey& peer, std::uint8_t* server_share,
                                      std::uint8_t* secret);

// Client side: the shared secret from the server's share and the key's private half.
[[nodiscard]] bool hybrid_decapsulate(const HybridKey& own,
                                      std::span<const std::uint8_t> server_share,
                                      std::uint8_t* secret);

}  // namespace velmir::api::detail
