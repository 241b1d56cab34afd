#pragma once
// The publisher this build pins, as the engine's caller check takes it.

#include <cstdlib>
#include <string_view>

#include "base/hex.hpp"
#include "platform/code_signature.hpp"

namespace velmir::test {

inline platform::SignerPin publisher_pin() {
    platform::SignerPin pin{VELMIR_PUBLISHER, {}};
    if (!from_hex_into(VELMIR_PUBLISHER_CERT_SHA256, pin.certificate_sha256)) std::abort();
    return pin;
}

}  // namespace velmir::test
