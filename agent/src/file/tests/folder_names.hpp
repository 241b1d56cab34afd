#pragma once
// What a folder holds, as the file tests compare it: its names, sorted.

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace velmir::agent::file {

inline std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace velmir::agent::file
