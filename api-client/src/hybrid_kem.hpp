#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "base/p256.hpp"
#include "key-provider/locked_buffer.hpp"
#include "key-provider/mlkem.hpp"

// The TLS 1.3 group SecP256r1MLKEM768 as a KEM: the client's share is its P-256 point followed by
// its ML-KEM-768 encapsulation key, the server's share its P-256 point followed by the ML-KEM-768
// ciphertext, and the shared secret the ECDH secret followed by the ML-KEM secret.
namespace velmir::api_client::detail {

inline constexpr std::size_t kMlKem768PublicKeyBytes =
    key_provider::mlkem_sizes(key_provider::MlKemSuite::MlKem768).public_key;
inline constexpr std::size_t kMlKem768CiphertextBytes =
    key_provider::mlkem_sizes(key_provider::MlKemSuite::MlKem768).ciphertext;
inline constexpr std::size_t kHybridClientShareBytes = kP256PointSize + kMlKem768PublicKeyBytes;
inline constexpr std::size_t kHybridServerShareBytes = kP256PointSize + kMlKem768CiphertextBytes;
inline constexpr std::size_t kHybridSecretBytes =
    kP256SecretSize + key_provider::kMlKemSharedSecretSize;

// One side's key: the public half alone (a peer's share) or a whole key pair. The ML-KEM secret
// key lives in locked memory; the P-256 scalar is wiped with the key.
struct HybridKey {
    HybridKey() = default;
    HybridKey(const HybridKey&) = delete;
    HybridKey& operator=(const HybridKey&) = delete;
    ~HybridKey();

    bool has_public = false;
    P256Point ec_point{};
    Bytes mlkem_public;
    std::array<std::uint8_t, kP256ScalarSize> ec_scalar{};
    std::optional<key_provider::LockedBuffer> mlkem_secret;

    bool has_private() const { return mlkem_secret.has_value(); }
};

[[nodiscard]] bool hybrid_generate(HybridKey& key);

// Writes the client share (kHybridClientShareBytes) of a key that has its public half.
void hybrid_write_public(const HybridKey& key, std::uint8_t* share);

// Takes a peer's client share as the public half of a key without one. The P-256 point is
// checked here; the ML-KEM key when it is used.
[[nodiscard]] bool hybrid_read_public(HybridKey& key, std::span<const std::uint8_t> share);

// Server side: a fresh server share and the shared secret for the peer's public key.
[[nodiscard]] bool hybrid_encapsulate(const HybridKey& peer, std::uint8_t* server_share,
                                      std::uint8_t* secret);

// Client side: the shared secret from the server's share and the key's private half.
[[nodiscard]] bool hybrid_decapsulate(const HybridKey& own,
                                      std::span<const std::uint8_t> server_share,
                                      std::uint8_t* secret);

}  // namespace velmir::api_client::detail
