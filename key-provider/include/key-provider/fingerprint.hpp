#pragma once

#include <string>

#include "base/bytes.hpp"

namespace velmir::key_provider {

// The first 8 bytes of the key's SHA-256 as lowercase hex in four groups of four joined by "-".
std::string identity_fingerprint(ByteView public_key);

}  // namespace velmir::key_provider
