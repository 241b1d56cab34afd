#include "runtime_folder.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace velmir::agent {

std::optional<std::filesystem::path> user_runtime_folder() {
    const char* value = std::getenv("XDG_RUNTIME_DIR");
    if (value == nullptr || value[0] != '/') return std::nullopt;
    struct stat info {};
    if (stat(value, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid() ||
        (info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        return std::nullopt;
    }
    return std::filesystem::path(value);
}

}  // namespace velmir::agent
