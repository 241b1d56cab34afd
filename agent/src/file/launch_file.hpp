#pragma once
// A launch's "--file" value, as a file manager's entry or a person's command line gives it: an
// absolute path, or a URI (the GNOME Files script and the Nemo action hand over URIs).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "engine_client/command_error.hpp"

namespace velmir::agent::file {

// What a launch's "--file" value names: a path of this computer (an absolute path, or a local
// "file:" URI of one), or the refusal of a URI of another place ("not_local_file"). None for a
// relative path or a URI that does not decode: such arguments are not a file handed over.
std::optional<std::variant<std::filesystem::path, engine_client::CommandError>> launch_file(
    std::string_view value);

// The name a "--file" value (or a dropped address) shows the person: its last component, escapes
// decoded, as valid UTF-8.
std::string launch_file_name(std::string_view value);

}  // namespace velmir::agent::file
