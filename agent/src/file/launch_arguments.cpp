#include "file/launch_arguments.hpp"

#include <algorithm>

#include "base/uuid.hpp"
#include "file/launch_file.hpp"

namespace velmir::agent::file {
namespace {

bool is_switch(std::string_view argument) {
    return argument.starts_with("--");
}

}  // namespace

std::optional<LaunchFiles> launch_files(const std::vector<std::string>& arguments,
                                        std::string_view folder) {
    LaunchFiles launch;
    const auto first = arguments.empty() ? arguments.end() : arguments.begin() + 1;
    for (auto it = first; it != arguments.end(); ++it) {
        if (*it != "--file") continue;
        for (; it + 1 != arguments.end() && !is_switch(*(it + 1)); ++it) {
            const std::string& value = *(it + 1);
            launch.files.push_back({launch_file_name(value), launch_file(value, folder)});
        }
    }
    if (launch.files.empty()) return std::nullopt;
    const auto group_flag = std::find(first, arguments.end(), "--group");
    if (group_flag != arguments.end()) {
        if (group_flag + 1 != arguments.end() && parse_uuid(*(group_flag + 1), HexCase::either)) {
            launch.group = *(group_flag + 1);
        } else {
            for (LaunchFileValue& value : launch.files) {
                value.file = engine_client::command_error(engine_client::AgentErrorCode::bad_input);
            }
        }
    }
    return launch;
}

}  // namespace velmir::agent::file
