#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "base/bytes.hpp"

namespace velmir {

using Sha256Digest = std::array<std::uint8_t, 32>;

// One-shot SHA-256.
Sha256Digest sha256(ByteView bytes);

// SHA-256 of `parts` one after another, none copied to join them: a megabyte body hashed behind a
// few small fields. None when the library fails.
std::optional<Sha256Digest> sha256_of_parts(std::span<const ByteView> parts);

}  // namespace velmir
