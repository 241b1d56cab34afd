#pragma once

#include <array>
#include <cstdint>

#include "base/bytes.hpp"
#include "base/secure_bytes.hpp"

namespace velmir::engine {

// ECDSA on P-256 with SHA-256: `signature` is the fixed form r || s (32 bytes each, big-endian),
// `public_key` the uncompressed point. False for any signature that does not verify, and for a
// key the library refuses.
bool verify_kms_signature(const std::array<std::uint8_t, 65>& public_key, ByteView message,
                          const std::array<std::uint8_t, 64>& signature);

}  // namespace velmir::engine
