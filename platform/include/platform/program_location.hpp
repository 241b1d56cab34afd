#pragma once
// Where the running program's file lies: the engine finds its settings file and its neighbours
// (the programs it serves) beside itself.

#include <optional>
#include <string>

namespace velmir::platform {

// The absolute path of the running program's file; none when it cannot be read.
std::optional<std::string> own_program_path();

// The folder that holds it; none when the path cannot be read or has no folder.
std::optional<std::string> own_program_folder();

}  // namespace velmir::platform
