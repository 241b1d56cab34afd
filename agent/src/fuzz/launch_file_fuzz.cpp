// Any bytes as a launch's "--file" value, and as a whole launch (the bytes split at NUL: the
// working folder, then the arguments): each value names an absolute path without a NUL, or is
// refused as "not_a_file" or "bad_input"; the name the panel shows is valid UTF-8; no
// argument becomes more than one value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.hpp"
#include "file/launch_arguments.hpp"
#include "file/launch_file.hpp"

namespace {

using velmir::agent::engine_client::AgentErrorCode;
using velmir::agent::engine_client::CommandError;
using velmir::agent::engine_client::CommandErrorCode;

void check(const std::variant<std::filesystem::path, CommandError>& file) {
    if (const auto* path = std::get_if<std::filesystem::path>(&file)) {
        if (!path->is_absolute() || path->native().find('\0') != std::string::npos) std::abort();
    } else {
        const CommandErrorCode code = std::get<CommandError>(file).code;
        if (code != CommandErrorCode(AgentErrorCode::not_a_file) &&
            code != CommandErrorCode(AgentErrorCode::bad_input)) {
            std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmir::agent::file;
    const std::string_view value(reinterpret_cast<const char*>(data), size);
    check(launch_file(value, "/w"));
    const std::string name = launch_file_name(value);
    if (!velmir::is_valid_utf8(name) || (name.empty() && !value.empty())) std::abort();

    std::vector<std::string> pieces;
    for (std::string_view rest = value;;) {
        const std::size_t nul = rest.find('\0');
        pieces.emplace_back(rest.substr(0, nul));
        if (nul == std::string_view::npos) break;
        rest.remove_prefix(nul + 1);
    }
    const std::string folder = pieces.front();
    pieces.front() = "velmir-agent";
    if (const auto launch = launch_files(pieces, folder)) {
        if (launch->files.empty() || launch->files.size() > pieces.size()) std::abort();
        for (const LaunchFileValue& file : launch->files) {
            check(file.file);
            if (!velmir::is_valid_utf8(file.name)) std::abort();
        }
    }
    return 0;
}
