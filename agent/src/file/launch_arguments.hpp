#pragma once
// A launch's command line as file protection reads it: "--file" with one value or several (a
// desktop entry's "%U" puts every chosen file after one flag), as often as given, and an optional
// "--group".

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine_client/command_error.hpp"

namespace velmir::agent::file {

// One "--file" value: the name the panel shows for it and what it names (launch_file).
struct LaunchFileValue {
    std::string name;
    std::variant<std::filesystem::path, engine_client::CommandError> file;
};

struct LaunchFiles {
    std::vector<LaunchFileValue> files;  // in the order given
    std::optional<std::string> group;    // as typed
};

// The values of every "--file": each argument after one, up to the next argument that starts
// with "--". Relative paths are taken in `folder`, the launching process's working folder. The
// group is the value after the first "--group", of the group-id shape in either case; a "--group"
// without one refuses every file as "bad_input", so that none is protected for a group the
// person did not mean. None when the command line names no file. The first argument (the
// program) is not read.
std::optional<LaunchFiles> launch_files(const std::vector<std::string>& arguments,
                                        std::string_view folder);

}  // namespace velmir::agent::file
