#pragma once

#include <cstddef>
#include <cstdint>

// The P-256 half of the hybrid group: key pairs and ECDH on uncompressed points.
namespace velmir::api_client::detail {

inline constexpr std::size_t kP256PointBytes = 65;
inline constexpr std::size_t kP256ScalarBytes = 32;
inline constexpr std::size_t kP256SecretBytes = 32;

[[nodiscard]] bool p256_keypair(std::uint8_t* scalar, std::uint8_t* point);

// True when the bytes are an uncompressed point on the curve (so never the point at infinity).
[[nodiscard]] bool p256_point_is_valid(const std::uint8_t* point);

// The x-coordinate of scalar * peer point; refuses an invalid peer point.
[[nodiscard]] bool p256_ecdh(std::uint8_t* secret, const std::uint8_t* scalar,
                             const std::uint8_t* peer_point);

}  // namespace velmir::api_client::detail
