#include "file/output_name.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <string_view>

#include "base/utf8.hpp"

namespace velmir::agent::file {
namespace {

constexpr std::string_view kProtectedSuffix = ".velmir";
constexpr int kLastAlternative = 999;

bool ends_with_ignoring_ascii_case(std::string_view text, std::string_view suffix) {
    if (text.size() < suffix.size()) return false;
    const std::string_view tail = text.substr(text.size() - suffix.size());
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        char c = tail[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != suffix[i]) return false;
    }
    return true;
}

// Anything at all under the name, a dangling link too, makes it taken: the final move could
// not take its place either.
bool taken(int folder, const std::string& name) {
    struct stat info {};
    return ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

bool free_name(int folder, const std::string& name) {
    return !taken(folder, name) && !taken(folder, name + ".part");
}

}  // namespace

Result<std::filesystem::path, engine_client::CommandError> choose_output_path(
    int folder_fd, const std::filesystem::path& input, bool decrypt) {
    const std::filesystem::path folder = input.parent_path();
    const std::string name = input.filename().string();
    if (folder.empty() || name.empty() || name == "." || name == "..") {
        return engine_client::command_error(engine_client::AgentErrorCode::file_io);
    }
    // Linux names are bytes: they are kept as they are, so the output sits beside an input whose
    // name is not UTF-8 under the same bytes.
    std::string base;
    if (!decrypt) {
        base = name + std::string(kProtectedSuffix);
    } else if (name.size() > kProtectedSuffix.size() &&
               ends_with_ignoring_ascii_case(name, kProtectedSuffix)) {
        base = name.substr(0, name.size() - kProtectedSuffix.size());
    } else {
        base = name + ".decrypted";
    }
    if (free_name(folder_fd, base)) return folder / base;

    const auto dot = base.rfind('.');
    const bool split = dot != std::string::npos && dot != 0;
    const std::string stem = split ? base.substr(0, dot) : base;
    const std::string extension = split ? base.substr(dot) : std::string();
    for (int i = 2; i <= kLastAlternative; ++i) {
        std::string candidate = stem + " (" + std::to_string(i) + ")" + extension;
        if (free_name(folder_fd, candidate)) return folder / candidate;
    }
    return engine_client::command_error(engine_client::AgentErrorCode::file_io);
}

std::filesystem::path temp_path_for(const std::filesystem::path& target) {
    if (!target.has_filename()) return target / ".part";
    return target.parent_path() / (target.filename().string() + ".part");
}

std::string file_name_of(const std::filesystem::path& path) {
    return utf8_lossy(path.filename().string());
}

}  // namespace velmir::agent::file
