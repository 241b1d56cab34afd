#include "ipc-pipe/engine_socket.hpp"

#include <limits.h>
#include <unistd.h>

#include <array>

namespace velmir::ipc_pipe {

std::optional<std::string> running_program_folder() {
    std::array<char, PATH_MAX> path{};
    const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) {
        return std::nullopt;
    }
    std::string program(path.data(), static_cast<std::size_t>(length));
    const std::size_t slash = program.rfind('/');
    if (slash == std::string::npos) {
        return std::nullopt;
    }
    program.resize(slash == 0 ? 1 : slash);
    return program;
}

std::optional<std::string> engine_socket_path() {
#if VELMIR_DEVELOPMENT_BUILD
    auto folder = running_program_folder();
    if (!folder) {
        return std::nullopt;
    }
    if (folder->back() != '/') {
        folder->push_back('/');
    }
    folder->append(kDevelopmentEngineSocketName);
    return folder;
#else
    return std::string(kReleaseEngineSocketPath);
#endif
}

}  // namespace velmir::ipc_pipe
