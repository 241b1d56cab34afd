#pragma once
// The file-system calls under the engine's private folders: every path is examined itself, never
// through a link; new folders are private to the account; files are written so that a crash at
// any moment leaves either the old or the new content in place.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "base/unique_fd.hpp"
#include "platform/wall_clock.hpp"

namespace velmir::platform {

// Unflushed: a rename, link or removal took place, but the folder that holds it could not be
// flushed, so a power loss may still undo it; the steps that follow the change must still run.
// TooOpen: a file of a private folder is not private itself (see PrivateFolder).
enum class FsError : std::uint8_t { NotFound, Exists, Failed, Unflushed, TooOpen };
using FsResult = Result<void, FsError>;

// What a path is, read from the path itself (a link is a link, whatever it points to, also when
// the path ends in "/"). File: a regular file; Other: anything else (a FIFO, a device, a socket).
enum class EntryKind : std::uint8_t { Absent, Folder, Link, File, Other };

// Absent when nothing is there; none when the path cannot be examined.
std::optional<EntryKind> entry_kind(const std::string& path);

// Private: owned by this process's account, no group or other permission bits and no ACL
// entries beyond the owner's (access or default). TooOpen: any of these fails. Unreadable: the
// folder's attributes or ACL cannot be read.
enum class FolderAccess : std::uint8_t { Private, TooOpen, Unreadable };
FolderAccess folder_access(const std::string& path);

// Creates one folder with the ordinary default permissions, and flushes its parent so the new
// folder survives a power loss (Unflushed when that flush fails).
FsResult make_folder(const std::string& path);
// Creates one folder private to this account: mode 0700, no ACL inherited from its parent;
// flushed into its parent as make_folder does.
FsResult make_private_folder(const std::string& path);

// Makes the folder when it is missing (its missing ancestors with ordinary permissions, the
// folder itself private), then checks it as folder_access does; a path that is no real folder,
// or a folder that could not be made, is Unreadable.
FolderAccess ensure_private_folder(const std::string& path);

// A plain file (not a link) of this account with no group or other permission bits.
bool is_private_file(const std::string& path);

// Reads at most max_bytes of a regular file, never through a link: neither the file nor the
// folder that holds it may be one.
Result<std::vector<std::uint8_t>, FsError> read_file_bounded(const std::string& path,
                                                             std::size_t max_bytes);

// As read_file_bounded, but only the file itself is never followed: the folders on its way may
// be links (a user's settings folder kept elsewhere and linked in). A FIFO, device or other
// non-regular file at the name is refused without waiting on it.
Result<std::vector<std::uint8_t>, FsError> read_user_file_bounded(const std::string& path,
                                                                  std::size_t max_bytes);

// Creates a new file (never an existing one, never through a link) private to this account,
// writes all bytes and flushes them to the disk. A failed write removes the file again.
FsResult write_new_file(const std::string& path, std::span<const std::uint8_t> bytes);

// Writes a new file private to this account through a temporary file that is linked under its
// name once flushed, so the name never shows partial content and an existing file is never
// replaced (Exists then).
FsResult write_file_once(const std::string& path, std::span<const std::uint8_t> bytes);

// Replaces the file at the path (or makes it) with `bytes`: they go to a new temporary file
// beside it under an unguessable name, created as write_new_file does, which is then renamed over
// the name, so the name shows the old content or the new, never a part, and no link planted at
// any of the names is followed. What a failed step leaves is removed again.
FsResult write_file_replacing(const std::string& path, std::span<const std::uint8_t> bytes);

// Renames over an existing target, then flushes the folder so the rename survives a crash.
FsResult replace_file(const std::string& from, const std::string& to);
// Gives a file a second name that must not exist yet; Exists when it does.
FsResult link_file(const std::string& existing, const std::string& new_name);
// Renames without replacing anything; Exists when the new name is taken.
FsResult rename_no_replace(const std::string& from, const std::string& to);
// Removes one file (never a folder); NotFound when it is not there.
FsResult remove_file(const std::string& path);

// An exclusive lock on a whole file, tied to one open descriptor: two locks exclude each other
// even inside one process. Closing (destroying) it releases the lock.
class FileLock {
  public:
    explicit FileLock(int fd) : file_(fd) {}

  private:
    UniqueFd file_;
};

// Opens (creating when missing, never through a link, never anything but a regular file) and
// locks the file, waiting as long as
// another holder keeps it.
std::optional<FileLock> lock_file(const std::string& path);

struct FolderEntry {
    std::string name;
    EntryKind kind;
    WallTime modified;
};
// The entries of a folder other than "." and ".."; an entry that cannot be examined is left out.
std::optional<std::vector<FolderEntry>> list_folder(const std::string& path);

// A private folder opened and checked once. Every step after the check names its entries
// relative to this one open folder, never by the folder's path again: whoever owns an ancestor
// can swap another folder in under that path between check and use, and it must not receive a
// file. Names are single entries of the folder (no "/", not "." or ".."); anything else fails.
// A file it reads or locks must be private as the folder is (this account's, no group or other
// permission bits, no ACL entry beyond the owner's), judged on the open descriptor: one that
// is not is TooOpen, and nothing of it is read.
class PrivateFolder {
  public:
    // The folder at the path, never through a link, when folder_access finds it Private;
    // otherwise TooOpen or Unreadable as folder_access judges.
    static Result<PrivateFolder, FolderAccess> open(const std::string& path);

    // As the free functions of the same names, for entries of this folder.
    std::optional<EntryKind> entry_kind(const std::string& name) const;
    Result<std::vector<std::uint8_t>, FsError> read_file_bounded(const std::string& name,
                                                                 std::size_t max_bytes) const;
    FsResult write_new_file(const std::string& name, std::span<const std::uint8_t> bytes) const;
    FsResult replace_file(const std::string& from, const std::string& to) const;
    FsResult link_file(const std::string& existing, const std::string& new_name) const;
    FsResult remove_file(const std::string& name) const;
    Result<FileLock, FsError> lock_file(const std::string& name) const;
    std::optional<std::vector<FolderEntry>> list() const;

  private:
    explicit PrivateFolder(UniqueFd folder) : folder_(std::move(folder)) {}
    FsResult synced(int rc) const;

    UniqueFd folder_;  // opened as a path only (O_PATH)
};

// One entry of a folder held open, never through a link, together with the folder that holds
// it: a rename then moves the entry that was examined, never another one that whoever owns the
// folder swapped in under its name after the examination.
class HeldEntry {
  public:
    // NotFound when nothing is at the path; Failed when the folder that holds it cannot be opened
    // or the path ends in no name ("/", ".", "..").
    static Result<HeldEntry, FsError> open(const std::string& path);

    EntryKind kind() const;
    // Of a folder, as folder_access judges it, and TooOpen as well when one of its regular files
    // is not private (as a PrivateFolder judges a file it reads); Unreadable for anything else.
    FolderAccess access() const;
    // An entry of the same folder, as entry_kind.
    std::optional<EntryKind> sibling_kind(const std::string& name) const;
    // Gives the held entry another name in the same folder, never replacing anything (Exists
    // when the name is taken). Should the rename have moved another entry that was swapped in,
    // that one is put back under its name and the result is Failed.
    FsResult rename_no_replace(const std::string& new_name) const;

  private:
    HeldEntry(UniqueFd folder, UniqueFd entry, std::string name)
        : folder_(std::move(folder)), entry_(std::move(entry)), name_(std::move(name)) {}

    UniqueFd folder_;  // both opened as a path only (O_PATH)
    UniqueFd entry_;
    std::string name_;
};

}  // namespace velmir::platform
