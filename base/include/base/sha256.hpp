#pragma once

#include <array>
#include <cstdint>

#include "base/bytes.hpp"

namespace velmir {

using Sha256Digest = std::array<std::uint8_t, 32>;

// One-shot SHA-256.
Sha256Digest sha256(ByteView bytes);

}  // namespace velmir
