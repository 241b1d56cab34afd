#pragma once

#include <string_view>
#include <vector>

#include "engine/engine_settings.hpp"

namespace velmir::engine {

// The list rules applied to a given text "kid:hex,kid:hex,...": all items or none.
std::vector<TrustedKmsKey> parse_trusted_kms_key_list(std::string_view text);

}  // namespace velmir::engine
