#pragma once

#include <cstdint>
#include <span>

#include "key-provider/crypto_error.hpp"

namespace velmir::keys {

// Fills the bytes from the crypto library's generator; a failed draw is RandomFailed, never
// ignored.
Result<void, CryptoError> fill_random(std::span<std::uint8_t> out);

}  // namespace velmir::keys
