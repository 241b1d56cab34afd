#pragma once

#include <string>
#include <string_view>

#include "base/crypto_error.hpp"

namespace velmir::key_provider {

// "dvc_" and the base64url form of 32 random bytes: 47 characters.
CryptoResult<std::string> new_device_id();

bool is_valid_device_id(std::string_view text);

}  // namespace velmir::key_provider
