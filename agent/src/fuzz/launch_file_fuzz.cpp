// Any bytes as a launch's "--file" value: nothing, an absolute path, or a place elsewhere refused
// as "not_local_file"; and the name the panel shows for it is valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/utf8.hpp"
#include "file/launch_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmir::agent::file;
    const std::string_view value(reinterpret_cast<const char*>(data), size);
    if (const auto file = launch_file(value)) {
        if (const auto* path = std::get_if<std::filesystem::path>(&*file)) {
            if (!path->is_absolute()) std::abort();
        } else if (std::get<velmir::agent::engine_client::CommandError>(*file).code !=
                   velmir::agent::engine_client::AgentErrorCode::not_local_file) {
            std::abort();
        }
    }
    const std::string name = launch_file_name(value);
    if (!velmir::is_valid_utf8(name) || (name.empty() && !value.empty())) std::abort();
    return 0;
}
