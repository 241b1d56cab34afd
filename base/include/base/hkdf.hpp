#pragma once

#include <cstdint>
#include <span>

#include "base/bytes.hpp"
#include "base/crypto_error.hpp"

namespace velmir {

inline constexpr std::size_t kHkdfSha256MaxOutput = 255 * 32;

// RFC 5869 extract-then-expand with SHA-256, written straight into `out` (which may be locked
// memory). More than 8160 output bytes, or a library refusal, is HkdfFailed.
CryptoResult<void> hkdf_sha256(ByteView input_key_material, ByteView salt, ByteView info,
                               std::span<std::uint8_t> out);

}  // namespace velmir
