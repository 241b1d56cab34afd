#include "diagnose/missing_files.hpp"

#include <sys/stat.h>

namespace velmir::agent::diagnose {

std::vector<std::string> missing_files(const std::optional<std::string>& folder) {
    std::vector<std::string> missing;
    if (!folder) return missing;
    for (const std::string_view name : kInstalledFiles) {
        const std::string path = *folder + "/" + std::string(name);
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) missing.emplace_back(name);
    }
    return missing;
}

}  // namespace velmir::agent::diagnose
