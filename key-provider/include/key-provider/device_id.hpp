#pragma once
// The names a device identity goes by: its device id, and its public key's fingerprint.

#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/crypto_error.hpp"

namespace velmir::key_provider {

// "dvc_" and the base64url form of 32 random bytes: 47 characters.
CryptoResult<std::string> new_device_id();

bool is_valid_device_id(std::string_view text);

// The first 8 bytes of the key's SHA-256 as lowercase hex in four groups of four joined by "-".
std::string identity_fingerprint(ByteView public_key);

}  // namespace velmir::key_provider
