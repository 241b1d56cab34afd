#include "diagnose/missing_files.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "diagnose/manifest_folders.hpp"

namespace velmir::agent::diagnose {
namespace {

bool is_file(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

}  // namespace

std::vector<std::string> missing_files(const std::optional<std::string>& folder,
                                       const std::vector<std::string>& manifest_folders) {
    std::vector<std::string> missing;
    if (!folder) return missing;
    for (const std::string_view name : kInstalledFiles) {
        bool present = false;
        if (name == kHostManifestName) {
            // A browser finds its hosts only in its own folders, never beside the agent.
            present = std::any_of(manifest_folders.begin(), manifest_folders.end(),
                                  [name](const std::string& manifests) {
                                      return is_file(manifests + "/" + std::string(name));
                                  });
        } else {
            present = is_file(*folder + "/" + std::string(name));
        }
        if (!present) missing.emplace_back(name);
    }
    return missing;
}

}  // namespace velmir::agent::diagnose
