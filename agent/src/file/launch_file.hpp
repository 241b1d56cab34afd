#pragma once
// A launch's "--file" value, as a file manager's entry or a person's command line gives it: an
// absolute path, a URI (the file managers' entries hand over URIs), or a path relative to the
// folder the launch was made in.

#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "engine_client/command_error.hpp"

namespace velmir::agent::file {

// What a launch's "--file" value names: a path of this computer, or the value's refusal. An
// absolute path is taken as it is and a local "file:" URI as its path, decoded byte for byte; a
// URI of another place names no file here: "not_a_file". Any other value is a path relative to
// `folder`, the launching process's working folder. A URI that does not decode, an empty value, a
// NUL byte, or a relative path when the folder is not known (not an absolute path) is "bad_input".
std::variant<std::filesystem::path, engine_client::CommandError> launch_file(
    std::string_view value, std::string_view folder);

// The name a "--file" value (or a dropped address) shows the person: its last component, escapes
// decoded, as valid UTF-8.
std::string launch_file_name(std::string_view value);

}  // namespace velmir::agent::file
