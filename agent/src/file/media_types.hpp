#pragma once
// The media type a file's name suggests, which the engine records in a protected file.

#include <optional>
#include <string_view>

namespace velmir::agent::file {

// By the extension of the path's last component (after its last ".", that "." not the name's
// first character), ASCII letters in any case; none for an unknown or missing extension.
std::optional<std::string_view> mime_type_for_name(std::string_view path);

}  // namespace velmir::agent::file
