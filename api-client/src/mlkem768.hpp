#pragma once

#include <cstddef>
#include <cstdint>

// ML-KEM-768 for the hybrid TLS group. Every draw of randomness happens here, is checked, and is
// handed to the deterministic entry points, so a failed draw is an error and never a weak key.
namespace velmir::api::detail {

inline constexpr std::size_t kMlKem768PublicKeyBytes = 1184;
inline constexpr std::size_t kMlKem768SecretKeyBytes = 2400;
inline constexpr std::size_t kMlKem768CiphertextBytes = 1088;
inline constexpr std::size_t kMlKem768SharedSecretBytes = 32;

[[nodiscard]] bool mlkem768_keypair(std::uint8_t* public_key, std::uint8_t* secret_key);

// The encapsulation-key check: every 12-bit coefficient of the encoded vector lies below q.
[[nodiscard]] bool mlkem768_public_key_is_valid(const std::uint8_t* public_key);

// Refuses a public key that fails the check above.
[[nodiscard]] bool mlkem768_encapsulate(std::uint8_t* ciphertext, std::uint8_t* shared_secret,
                                        const std::uint8_t* public_key);

void mlkem768_decapsulate(std::uint8_t* shared_secret, const std::uint8_t* ciphertext,
                          const std::uint8_t* secret_key);

}  // namespace velmir::api::detail
