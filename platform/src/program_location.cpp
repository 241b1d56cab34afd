#include "platform/program_location.hpp"

#include <unistd.h>

#include <filesystem>
#include <vector>

namespace velmir::platform {

std::optional<std::string> own_program_path() {
    // The kernel's own link to the file that runs: no search of PATH, no trust in argv[0].
    std::vector<char> buffer(4096);
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size() || buffer[0] != '/') {
        return std::nullopt;
    }
    return std::string(buffer.data(), static_cast<std::size_t>(length));
}

std::optional<std::string> own_program_folder() {
    const auto path = own_program_path();
    if (!path) return std::nullopt;
    const std::filesystem::path folder = std::filesystem::path(*path).parent_path();
    if (folder.empty()) return std::nullopt;
    return folder.string();
}

}  // namespace velmir::platform
