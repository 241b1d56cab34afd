#pragma once

#include <vector>

#include "api-client/pin_verifier.hpp"

namespace velmir::api {

// The gateway pins fixed when this engine was built (the CMake cache variable VELMIR_TLS_PINS;
// a development build without it pins the test gateway of its own PKI). The configure step has
// checked their form: at most two, 64 hexadecimal digits each.
std::vector<TlsPin> build_time_tls_pins();

}  // namespace velmir::api
