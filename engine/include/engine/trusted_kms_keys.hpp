#pragma once

#include <vector>

#include "engine/engine_settings.hpp"

namespace velmir::engine {

// The keys compiled into this build, in list order; empty when the built-in list breaks any rule.
std::vector<TrustedKmsKey> parse_trusted_kms_keys();

}  // namespace velmir::engine
