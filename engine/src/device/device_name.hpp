#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmir::engine {

// The device name a computer name gives: valid UTF-8 only; Unicode white space trimmed from both
// ends, control characters (below U+0020, U+007F to U+009F) dropped, cut before the character
// that would pass 100 UTF-16 units, trimmed again; none unless the result is a valid device name.
std::optional<std::string> device_name_from(std::string_view computer_name);

// The device name of this computer, from its host name.
std::optional<std::string> default_device_name();

}  // namespace velmir::engine
