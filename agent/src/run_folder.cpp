#include "run_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace velmir::agent {
namespace {

constexpr std::string_view kAgentFolderName = "velmir-agent";
constexpr std::string_view kRunPrefix = "run-";
constexpr std::size_t kRunNameLength = 10;  // "run-" and mkdtemp's six characters
// Nothing the agent makes lies deeper; anything deeper is left where it is.
constexpr int kDeepest = 8;

bool is_run_name(std::string_view name) {
    if (name.size() != kRunNameLength || !name.starts_with(kRunPrefix)) return false;
    for (const char c : name.substr(kRunPrefix.size())) {
        const bool letter_or_digit =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!letter_or_digit) return false;
    }
    return true;
}

// `name` in the folder `parent` when it is a real folder of this user: never through a link.
UniqueFd open_own_folder(int parent, const char* name) {
    UniqueFd folder(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!folder.valid() || ::fstat(folder.get(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != ::geteuid()) {
        return {};
    }
    return folder;
}

std::vector<std::string> names_in(int folder) {
    std::vector<std::string> names;
    // The listing gets a descriptor of its own, which closedir() closes.
    const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0) return names;
    DIR* dir = ::fdopendir(listed);
    if (dir == nullptr) {
        ::close(listed);
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
}

// Removes what the folder open as `folder` holds: this user's entries only, a link as the link
// itself (never what it points to), a folder with its content.
void empty_folder(int folder, int depth) {
    for (const std::string& name : names_in(folder)) {
        struct stat info {};
        if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            info.st_uid != ::geteuid()) {
            continue;
        }
        if (!S_ISDIR(info.st_mode)) {
            ::unlinkat(folder, name.c_str(), 0);
            continue;
        }
        if (depth >= kDeepest) continue;
        const UniqueFd inner = open_own_folder(folder, name.c_str());
        if (!inner.valid()) continue;
        empty_folder(inner.get(), depth + 1);
        ::unlinkat(folder, name.c_str(), AT_REMOVEDIR);
    }
}

// A folder in which no account but this user and root may rename or remove what it holds: theirs,
// and closed to others' writing unless the sticky bit keeps each account's names its own.
bool others_cannot_rename_in(const struct stat& info) {
    if (!S_ISDIR(info.st_mode) || (info.st_uid != 0 && info.st_uid != ::geteuid())) return false;
    return (info.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (info.st_mode & S_ISVTX) != 0;
}

// `base` opened one folder at a time from the root, when neither it nor any folder on the way to
// it lets another account rename what it holds; with its path, links on the way resolved. Another
// account that could would move the agent's folder away after the start and put one of its own in
// its place, and the agent would write its pages there.
std::optional<std::pair<std::filesystem::path, UniqueFd>> open_safe_base(
    const std::filesystem::path& base) {
    std::error_code failed;
    const std::filesystem::path resolved = std::filesystem::canonical(base, failed);
    if (failed || !resolved.is_absolute()) return std::nullopt;
    UniqueFd folder(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat info {};
    if (!folder.valid() || ::fstat(folder.get(), &info) != 0 || !others_cannot_rename_in(info)) {
        return std::nullopt;
    }
    for (const auto& part : resolved.relative_path()) {
        UniqueFd inner(
            ::openat(folder.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!inner.valid() || ::fstat(inner.get(), &info) != 0 || !others_cannot_rename_in(info)) {
            return std::nullopt;
        }
        folder = std::move(inner);
    }
    return std::make_pair(resolved, std::move(folder));
}

bool same_entry(int held, const std::string& path) {
    struct stat open_one {};
    struct stat named {};
    return ::fstat(held, &open_one) == 0 && ::lstat(path.c_str(), &named) == 0 &&
           open_one.st_dev == named.st_dev && open_one.st_ino == named.st_ino;
}

}  // namespace

std::optional<std::filesystem::path> agent_folder(
    const std::optional<std::filesystem::path>& runtime) {
    std::filesystem::path base;
    UniqueFd parent;
    std::string name(kAgentFolderName);
    if (runtime) {
        // The session's own folder, which only this user may enter (runtime_folder.hpp).
        base = *runtime;
        parent.reset(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    } else {
        // A folder every account may write to: the name carries the user, and one that another
        // account made first is refused below, never taken over.
        std::error_code failed;
        const std::filesystem::path temporary = std::filesystem::temp_directory_path(failed);
        if (failed || temporary.empty()) return std::nullopt;
        auto opened = open_safe_base(temporary);
        if (!opened) return std::nullopt;
        base = std::move(opened->first);
        parent = std::move(opened->second);
        name.push_back('-');
        name.append(std::to_string(::geteuid()));
    }
    if (!parent.valid()) return std::nullopt;
    if (::mkdirat(parent.get(), name.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    const UniqueFd folder = open_own_folder(parent.get(), name.c_str());
    struct stat info {};
    if (!folder.valid() || ::fstat(folder.get(), &info) != 0) return std::nullopt;
    // The user's own folder that others may enter (made so by hand, or by an older umask) is
    // closed before anything goes in.
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0 && ::fchmod(folder.get(), 0700) != 0) {
        return std::nullopt;
    }
    return base / name;
}

void remove_ended_runs(const std::filesystem::path& folder) {
    const UniqueFd parent(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!parent.valid()) return;
    for (const std::string& name : names_in(parent.get())) {
        if (!is_run_name(name)) continue;
        const UniqueFd run = open_own_folder(parent.get(), name.c_str());
        // A run that still lives holds the lock; one that cannot be told is left too.
        if (!run.valid() || ::flock(run.get(), LOCK_EX | LOCK_NB) != 0) continue;
        empty_folder(run.get(), 0);
        ::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR);
    }
}

std::optional<RunFolder> RunFolder::make(const std::filesystem::path& agent_folder) {
    remove_ended_runs(agent_folder);
    // Another start's clean-up may come upon the new folder before it is locked, take its lock
    // and remove it: then the next try makes another.
    for (int attempt = 0; attempt < 4; ++attempt) {
        std::string path = (agent_folder / "run-XXXXXX").string();
        if (::mkdtemp(path.data()) == nullptr) return std::nullopt;
        UniqueFd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (folder.valid() && ::flock(folder.get(), LOCK_EX | LOCK_NB) == 0 &&
            same_entry(folder.get(), path)) {
            return RunFolder(std::move(path), std::move(folder));
        }
        if (folder.valid() && same_entry(folder.get(), path)) ::rmdir(path.c_str());
    }
    return std::nullopt;
}

RunFolder::RunFolder(RunFolder&& other) noexcept
    : path_(std::exchange(other.path_, {})), folder_(std::move(other.folder_)) {}

RunFolder& RunFolder::operator=(RunFolder&& other) noexcept {
    if (this != &other) {
        remove();
        path_ = std::exchange(other.path_, {});
        folder_ = std::move(other.folder_);
    }
    return *this;
}

void RunFolder::remove() noexcept {
    if (!folder_.valid()) return;
    empty_folder(folder_.get(), 0);
    ::rmdir(path_.c_str());
    folder_.reset();
    path_.clear();
}

}  // namespace velmir::agent
