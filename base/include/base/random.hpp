#pragma once

#include <cstdint>
#include <span>

#include "base/crypto_error.hpp"

namespace velmir {

// Fills the bytes from the crypto library's generator; a failed draw is RandomFailed, never
// ignored.
CryptoResult<void> fill_random(std::span<std::uint8_t> out);

}  // namespace velmir
