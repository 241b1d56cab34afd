#include "platform/private_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/acl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <acl/libacl.h>

#include <array>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <utility>

#include "base/hex.hpp"
#include "base/random.hpp"
#include "base/secure_bytes.hpp"
#include "base/unique_fd.hpp"
#include "base/whole_io.hpp"

namespace velmir::platform {
namespace {

EntryKind kind_of(mode_t mode) {
    if (S_ISLNK(mode)) {
        return EntryKind::Link;
    }
    if (S_ISDIR(mode)) {
        return EntryKind::Folder;
    }
    if (S_ISREG(mode)) {
        return EntryKind::File;
    }
    return EntryKind::Other;
}

WallTime modified_time(const struct stat& st) {
    const auto since_epoch =
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
    return WallTime(std::chrono::duration_cast<WallTime::duration>(since_epoch));
}

FsError from_errno(int error) {
    switch (error) {
        case ENOENT:
            return FsError::NotFound;
        case EEXIST:
            return FsError::Exists;
        default:
            return FsError::Failed;
    }
}

std::string fd_path(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

// An ACL that only repeats the mode bits, with no group or other permission in them.
// A file system without ACLs counts as such.
bool acl_is_owner_only(acl_t acl) {
    mode_t mode = 0;
    if (acl_equiv_mode(acl, &mode) != 0) {
        return false;
    }
    return (mode & 077) == 0;
}

enum class AclCheck { OwnerOnly, Wider, Unreadable };

// Read through the descriptor's /proc name, which also serves a descriptor opened only as a
// path (O_PATH), one that needs no read access to the folder.
AclCheck check_acls(int fd) {
    acl_t access = acl_get_file(fd_path(fd).c_str(), ACL_TYPE_ACCESS);
    if (access == nullptr) {
        return errno == ENOTSUP ? AclCheck::OwnerOnly : AclCheck::Unreadable;
    }
    const bool access_ok = acl_is_owner_only(access);
    acl_free(access);
    if (!access_ok) {
        return AclCheck::Wider;
    }
    acl_t inherited = acl_get_file(fd_path(fd).c_str(), ACL_TYPE_DEFAULT);
    if (inherited == nullptr) {
        return errno == ENOTSUP ? AclCheck::OwnerOnly : AclCheck::Unreadable;
    }
    const bool inherited_ok = acl_entries(inherited) == 0 || acl_is_owner_only(inherited);
    acl_free(inherited);
    return inherited_ok ? AclCheck::OwnerOnly : AclCheck::Wider;
}

// Flushes an open folder so that a rename, link or removal inside it survives a crash. The
// folder may be open as a path only, which cannot be flushed: "." is opened through it for that.
bool sync_folder(int folder) {
    UniqueFd readable(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return readable.valid() && ::fsync(readable.get()) == 0;
}

// Flushes the folder that holds a path.
bool sync_folder_of(const std::string& path) {
    auto parent = std::filesystem::path(path).parent_path();
    if (parent.empty()) {
        parent = ".";
    }
    UniqueFd folder(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    return folder.valid() && sync_folder(folder.get());
}

// The change is made once rc is 0: a failed flush after it is Unflushed, never a plain failure,
// so that callers still run what must follow the change.
FsResult synced(int rc, const std::string& path) {
    if (rc != 0) {
        return from_errno(errno);
    }
    if (!sync_folder_of(path)) {
        return FsError::Unflushed;
    }
    return {};
}

// One entry of a folder, never a path that leads out of it.
bool is_entry_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

std::optional<EntryKind> kind_at(int folder, const char* name) {
    struct stat st {};
    if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) {
            return EntryKind::Absent;
        }
        return std::nullopt;
    }
    return kind_of(st.st_mode);
}

// A regular file open at `fd` (also as a path only) is private: this account's, no group or
// other permission bits, and an access ACL that only repeats them. Read through the
// descriptor's /proc name, as check_acls reads a folder's.
bool is_private_open_file(int fd, const struct stat& st) {
    if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        return false;
    }
    acl_t access = acl_get_file(fd_path(fd).c_str(), ACL_TYPE_ACCESS);
    if (access == nullptr) {
        return errno == ENOTSUP;
    }
    const bool owner_only = acl_is_owner_only(access);
    acl_free(access);
    return owner_only;
}

// Whether the files a caller reads or locks must be private (those of a PrivateFolder).
enum class FileCheck { Private, Any };

// Every regular file of an open folder is private, each judged on a descriptor of its own, as the
// files are when they are read or locked. Links and other entries are refused where they are
// used, not here.
FolderAccess files_access(int folder) {
    UniqueFd listing(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    DIR* entries = listing.valid() ? ::fdopendir(listing.get()) : nullptr;
    if (entries == nullptr) {
        return FolderAccess::Unreadable;
    }
    const int fd = listing.release();  // the folder stream closes it
    FolderAccess access = FolderAccess::Private;
    while (const dirent* entry = ::readdir(entries)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        UniqueFd file(::openat(fd, entry->d_name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (!file.valid() || ::fstat(file.get(), &st) != 0) {
            continue;  // gone since the listing
        }
        if (S_ISREG(st.st_mode) && !is_private_open_file(file.get(), st)) {
            access = FolderAccess::TooOpen;
            break;
        }
    }
    ::closedir(entries);
    return access;
}

FolderAccess access_of(int folder) {
    struct stat st {};
    if (::fstat(folder, &st) != 0 || !S_ISDIR(st.st_mode)) {
        return FolderAccess::Unreadable;
    }
    if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        return FolderAccess::TooOpen;
    }
    switch (check_acls(folder)) {
        case AclCheck::OwnerOnly:
            return FolderAccess::Private;
        case AclCheck::Wider:
            return FolderAccess::TooOpen;
        case AclCheck::Unreadable:
            break;
    }
    return FolderAccess::Unreadable;
}

// Reads at most max_bytes of a regular file of the folder, never through a link.
Result<std::vector<std::uint8_t>, FsError> read_at(int folder, const char* name,
                                                   std::size_t max_bytes, FileCheck check) {
    // Non-blocking so that a FIFO put at the name cannot hold the open up; it is refused below.
    UniqueFd file(
        ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!file.valid()) {
        return errno == ENOENT ? FsError::NotFound : FsError::Failed;
    }
    struct stat st {};
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return FsError::Failed;
    }
    if (check == FileCheck::Private && !is_private_open_file(file.get(), st)) {
        return FsError::TooOpen;
    }
    std::vector<std::uint8_t> out(max_bytes, 0);
    const Result<std::size_t, IoError> done = read_up_to(file.get(), out);
    if (!done) {
        // What was read may be key material (the account's master key is read this way).
        secure_wipe(out);
        return FsError::Failed;
    }
    out.resize(*done);
    return out;
}

// Creates the file (never an existing one, never through a link), writes and flushes it; what a
// failed write made is removed again.
FsResult write_new_at(int folder, const char* name, std::span<const std::uint8_t> bytes) {
    const int fd =
        ::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return from_errno(errno);
    }
    UniqueFd file(fd);
    const bool written = write_all(fd, bytes).ok() && ::fsync(fd) == 0 && file.close();
    if (!written) {
        ::unlinkat(folder, name, 0);
        return FsError::Failed;
    }
    return {};
}

Result<FileLock, FsError> lock_at(int folder, const char* name, FileCheck check) {
    // Non-blocking so that a FIFO or device put at the name cannot hold the open up; it is
    // refused below.
    const int fd = ::openat(
        folder, name, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600);
    if (fd < 0) {
        return FsError::Failed;
    }
    FileLock lock(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        return FsError::Failed;
    }
    // A lock file another account can open is a lock it can hold for ever.
    if (check == FileCheck::Private && !is_private_open_file(fd, st)) {
        return FsError::TooOpen;
    }
    int rc = 0;
    do {
        rc = ::flock(fd, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        return FsError::Failed;
    }
    return lock;
}

// Takes a folder opened for reading.
std::optional<std::vector<FolderEntry>> list_opened(UniqueFd opened) {
    DIR* folder = opened.valid() ? ::fdopendir(opened.get()) : nullptr;
    if (folder == nullptr) {
        return std::nullopt;
    }
    // The folder stream owns the descriptor from here on and closes it with itself.
    const int fd = opened.release();
    std::vector<FolderEntry> entries;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        struct stat st {};
        if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;
        }
        entries.push_back({name, kind_of(st.st_mode), modified_time(st)});
    }
    ::closedir(folder);
    return entries;
}

// A trailing "/" makes the system resolve a final link and report what it points to, so a link
// named "folder/" would pass for a folder; and "a/b/" would make "a/b" its own parent.
std::string without_trailing_separators(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

// The folder that holds a path, "." for a bare name. Built as a new string rather than assigned
// over an empty one: GCC 12 at -O3 reports a false overlap in that assignment.
std::string parent_folder_of(const std::filesystem::path& path) {
    const std::filesystem::path parent = path.parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

// Creates the missing ancestors of a folder, outermost first, with ordinary permissions.
bool make_missing_parents(const std::filesystem::path& folder) {
    const auto is_folder = [](const std::filesystem::path& p) {
        return entry_kind(p.string()) == EntryKind::Folder;
    };
    std::vector<std::filesystem::path> missing;
    for (std::filesystem::path ancestor = folder.parent_path();
         !ancestor.empty() && ancestor != ancestor.parent_path();
         ancestor = ancestor.parent_path()) {
        const FsResult made = make_folder(ancestor.string());
        if (made.ok()) {
            break;
        }
        if (made == FsError::NotFound) {
            missing.push_back(ancestor);
            continue;
        }
        if (made == FsError::Exists && is_folder(ancestor)) {
            break;
        }
        return false;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        const FsResult made = make_folder(it->string());
        if (!made.ok() && !(made == FsError::Exists && is_folder(*it))) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::optional<EntryKind> entry_kind(const std::string& path) {
    return kind_at(AT_FDCWD, without_trailing_separators(path).c_str());
}

FolderAccess folder_access(const std::string& path) {
    // Opened as a path only: owner and mode are judged without read access to the folder, so a
    // folder of another account that this one cannot open is TooOpen, not Unreadable.
    UniqueFd folder(::open(path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return folder.valid() ? access_of(folder.get()) : FolderAccess::Unreadable;
}

FsResult make_folder(const std::string& path) {
    return synced(::mkdir(path.c_str(), 0755), path);
}

FsResult make_private_folder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0) {
        return from_errno(errno);
    }
    // A default ACL of the parent is copied into a new folder; the folder must not inherit it.
    UniqueFd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid() || ::fchmod(folder.get(), 0700) != 0) {
        return FsError::Failed;
    }
    acl_t minimal = acl_from_mode(0700);
    if (minimal == nullptr) {
        return FsError::Failed;
    }
    const bool access_set = acl_set_fd(folder.get(), minimal) == 0 || errno == ENOTSUP;
    acl_free(minimal);
    const bool inherited_gone =
        acl_delete_def_file(fd_path(folder.get()).c_str()) == 0 || errno == ENOTSUP;
    if (!access_set || !inherited_gone) {
        return FsError::Failed;
    }
    // The folder and its name in the parent are flushed before anything is written inside it:
    // a key file or master key must never outlive a power loss that takes its folder away.
    if (::fsync(folder.get()) != 0 || !sync_folder_of(path)) {
        return FsError::Unflushed;
    }
    return {};
}

FolderAccess ensure_private_folder(const std::string& path) {
    const std::string folder = without_trailing_separators(path);
    if (entry_kind(folder) == EntryKind::Absent) {
        // A failure here, or a folder that another process made in between, is judged by the
        // access check below like any other folder.
        // A folder made here but not flushed into its parent is no folder to write in yet.
        if (make_missing_parents(folder) && make_private_folder(folder) == FsError::Unflushed) {
            return FolderAccess::Unreadable;
        }
    }
    // Opened without following a final link and only as a folder: anything else is Unreadable.
    return folder_access(folder);
}

bool is_private_file(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 077) == 0;
}

Result<std::vector<std::uint8_t>, FsError> read_file_bounded(const std::string& path,
                                                             std::size_t max_bytes) {
    // Neither the file nor the folder that holds it is followed when it is a link: a folder
    // swapped for a link to another one must not hand over that one's files.
    const std::filesystem::path name(path);
    const std::string parent = parent_folder_of(name);
    UniqueFd folder(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid()) {
        return errno == ENOENT ? FsError::NotFound : FsError::Failed;
    }
    return read_at(folder.get(), name.filename().c_str(), max_bytes, FileCheck::Any);
}

Result<std::vector<std::uint8_t>, FsError> read_user_file_bounded(const std::string& path,
                                                                  std::size_t max_bytes) {
    return read_at(AT_FDCWD, path.c_str(), max_bytes, FileCheck::Any);
}

FsResult write_new_file(const std::string& path, std::span<const std::uint8_t> bytes) {
    return write_new_at(AT_FDCWD, path.c_str(), bytes);
}

namespace {

// `bytes` written, flushed, to a new file beside `path` under a name nobody can guess ahead; the
// file's name.
Result<std::string, FsError> write_temporary_beside(const std::string& path,
                                                    std::span<const std::uint8_t> bytes) {
    std::array<std::uint8_t, 8> suffix{};
    if (!fill_random(suffix)) {
        return FsError::Failed;
    }
    std::string temp = path + "." + to_hex(suffix) + ".tmp";
    const FsResult written = write_new_file(temp, bytes);
    if (!written.ok()) {
        return written == FsError::Exists ? FsError::Failed : written.error();
    }
    return temp;
}

}  // namespace

FsResult write_file_once(const std::string& path, std::span<const std::uint8_t> bytes) {
    const auto temp = write_temporary_beside(path, bytes);
    if (!temp) {
        return temp.error();
    }
    const FsResult linked = link_file(*temp, path);
    // The name that counts is in place or was never made; the temporary name is only tidied.
    static_cast<void>(remove_file(*temp));
    return linked;
}

FsResult write_file_replacing(const std::string& path, std::span<const std::uint8_t> bytes) {
    const auto temp = write_temporary_beside(path, bytes);
    if (!temp) {
        return temp.error();
    }
    const FsResult replaced = replace_file(*temp, path);
    // Unflushed: the rename took place, so the temporary name is gone already.
    if (!replaced.ok() && replaced != FsError::Unflushed) {
        static_cast<void>(remove_file(*temp));
    }
    return replaced;
}

FsResult replace_file(const std::string& from, const std::string& to) {
    return synced(::rename(from.c_str(), to.c_str()), to);
}

FsResult link_file(const std::string& existing, const std::string& new_name) {
    return synced(::link(existing.c_str(), new_name.c_str()), new_name);
}

FsResult rename_no_replace(const std::string& from, const std::string& to) {
    return synced(::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE), to);
}

FsResult remove_file(const std::string& path) {
    return synced(::unlink(path.c_str()), path);
}

std::optional<FileLock> lock_file(const std::string& path) {
    auto lock = lock_at(AT_FDCWD, path.c_str(), FileCheck::Any);
    if (!lock) {
        return std::nullopt;
    }
    return std::move(lock).value();
}

std::optional<std::vector<FolderEntry>> list_folder(const std::string& path) {
    return list_opened(
        UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)));
}

Result<PrivateFolder, FolderAccess> PrivateFolder::open(const std::string& path) {
    UniqueFd folder(::open(without_trailing_separators(path).c_str(),
                           O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid()) {
        return FolderAccess::Unreadable;
    }
    if (const FolderAccess access = access_of(folder.get()); access != FolderAccess::Private) {
        return access;
    }
    return PrivateFolder(std::move(folder));
}

FsResult PrivateFolder::synced(int rc) const {
    if (rc != 0) {
        return from_errno(errno);
    }
    if (!sync_folder(folder_.get())) {
        return FsError::Unflushed;
    }
    return {};
}

std::optional<EntryKind> PrivateFolder::entry_kind(const std::string& name) const {
    if (!is_entry_name(name)) {
        return std::nullopt;
    }
    return kind_at(folder_.get(), name.c_str());
}

Result<std::vector<std::uint8_t>, FsError> PrivateFolder::read_file_bounded(
    const std::string& name, std::size_t max_bytes) const {
    if (!is_entry_name(name)) {
        return FsError::Failed;
    }
    return read_at(folder_.get(), name.c_str(), max_bytes, FileCheck::Private);
}

FsResult PrivateFolder::write_new_file(const std::string& name,
                                       std::span<const std::uint8_t> bytes) const {
    if (!is_entry_name(name)) {
        return FsError::Failed;
    }
    return write_new_at(folder_.get(), name.c_str(), bytes);
}

FsResult PrivateFolder::replace_file(const std::string& from, const std::string& to) const {
    if (!is_entry_name(from) || !is_entry_name(to)) {
        return FsError::Failed;
    }
    return synced(::renameat(folder_.get(), from.c_str(), folder_.get(), to.c_str()));
}

FsResult PrivateFolder::link_file(const std::string& existing, const std::string& new_name) const {
    if (!is_entry_name(existing) || !is_entry_name(new_name)) {
        return FsError::Failed;
    }
    return synced(::linkat(folder_.get(), existing.c_str(), folder_.get(), new_name.c_str(), 0));
}

FsResult PrivateFolder::remove_file(const std::string& name) const {
    if (!is_entry_name(name)) {
        return FsError::Failed;
    }
    return synced(::unlinkat(folder_.get(), name.c_str(), 0));
}

Result<FileLock, FsError> PrivateFolder::lock_file(const std::string& name) const {
    if (!is_entry_name(name)) {
        return FsError::Failed;
    }
    return lock_at(folder_.get(), name.c_str(), FileCheck::Private);
}

std::optional<std::vector<FolderEntry>> PrivateFolder::list() const {
    return list_opened(UniqueFd(::openat(folder_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
}

Result<HeldEntry, FsError> HeldEntry::open(const std::string& path) {
    const std::filesystem::path entry(without_trailing_separators(path));
    const std::string name = entry.filename().string();
    if (!is_entry_name(name)) {
        return FsError::Failed;
    }
    const std::string parent = parent_folder_of(entry);
    UniqueFd folder(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) {
        return errno == ENOENT ? FsError::NotFound : FsError::Failed;
    }
    UniqueFd held(::openat(folder.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!held.valid()) {
        return from_errno(errno) == FsError::NotFound ? FsError::NotFound : FsError::Failed;
    }
    return HeldEntry(std::move(folder), std::move(held), name);
}

EntryKind HeldEntry::kind() const {
    struct stat st {};
    // A descriptor opened as a path answers for a link itself.
    if (::fstat(entry_.get(), &st) != 0) {
        return EntryKind::Other;
    }
    return kind_of(st.st_mode);
}

FolderAccess HeldEntry::access() const {
    const FolderAccess folder = access_of(entry_.get());
    return folder == FolderAccess::Private ? files_access(entry_.get()) : folder;
}

std::optional<EntryKind> HeldEntry::sibling_kind(const std::string& name) const {
    if (!is_entry_name(name)) {
        return std::nullopt;
    }
    return kind_at(folder_.get(), name.c_str());
}

FsResult HeldEntry::rename_no_replace(const std::string& new_name) const {
    if (!is_entry_name(new_name)) {
        return FsError::Failed;
    }
    struct stat held {};
    if (::fstat(entry_.get(), &held) != 0) {
        return FsError::Failed;
    }
    if (::renameat2(folder_.get(), name_.c_str(), folder_.get(), new_name.c_str(),
                    RENAME_NOREPLACE) != 0) {
        return from_errno(errno);
    }
    // The system renames by name only: what the name held at the moment of the rename is
    // compared with the entry that was examined.
    struct stat moved {};
    const bool same =
        ::fstatat(folder_.get(), new_name.c_str(), &moved, AT_SYMLINK_NOFOLLOW) == 0 &&
        moved.st_dev == held.st_dev && moved.st_ino == held.st_ino;
    if (!same) {
        static_cast<void>(::renameat2(folder_.get(), new_name.c_str(), folder_.get(), name_.c_str(),
                                      RENAME_NOREPLACE));
        static_cast<void>(sync_folder(folder_.get()));
        return FsError::Failed;
    }
    if (!sync_folder(folder_.get())) {
        return FsError::Unflushed;
    }
    return {};
}

}  // namespace velmir::platform
