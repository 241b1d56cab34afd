#pragma once
// The data folder: everything the engine remembers between runs, in one folder private to the
// engine's account. Files are read bounded, never through a link and only from a folder that
// passes its check, written through a flushed temporary file that a rename or a link puts in
// place, updated under exclusive lock files, and a folder that fails its check can be moved
// aside.

#include <cstdint>
#include <optional>
#include <string>

#include "base/bytes.hpp"
#include "key-provider/key_provider_error.hpp"
#include "platform/private_files.hpp"
#include "platform/wall_clock.hpp"

namespace velmir::key_provider {

// Files in the data folder.
inline constexpr const char* kIdentityFileName = "identity.sealed";
inline constexpr const char* kStateFileName = "state.sealed";
inline constexpr const char* kClientCertFileName = "client_cert.sealed";
inline constexpr const char* kLockFileSuffix = ".lock";

// The largest file the folder's readers accept.
inline constexpr std::size_t kMaxDataFileSize = 65536;

enum class DataFolderState : std::uint8_t { Absent = 0, Usable = 1, TooOpen = 2, NotAFolder = 3 };

enum class WriteNewOutcome : std::uint8_t { Created, TargetExists };

// An exclusive lock on a lock file of the folder; destroying it releases the lock.
using DataFileLock = platform::FileLock;

// The identity's folder unless the settings name another: "/var/lib/velmir/identity".
inline KeyResult<std::string> default_data_folder() {
    return std::string("/var/lib/velmir/identity");
}

// Creates the folder (private to the account, missing parents with ordinary permissions) when
// it is missing, then checks it. Malformed when the path is not a real folder.
KeyResult<void> ensure_data_folder(const std::string& folder);
// FolderPermissions unless the folder belongs to this account with no group or other bits and
// no ACL entries beyond the owner's.
KeyResult<void> check_folder_acl(const std::string& folder);
KeyResult<DataFolderState> check_data_folder(const std::string& folder);

// False when nothing is there, true for a regular file; Malformed for a folder, a link or
// anything else that is no regular file (a FIFO, a device, a socket).
KeyResult<bool> is_link_or_folder(const std::string& path);

// The file's bytes, none when it or its folder is absent; Malformed above kMaxDataFileSize. The
// folder is checked as check_folder_acl does, on the very folder the file is then read from:
// FolderPermissions when it fails, since another account could have put or swapped in there
// what the file holds.
KeyResult<std::optional<Bytes>> read_data_file(const std::string& path);
// As read_data_file, without the folder's check: for files whose folder is not this account's
// own (the settings files), and for the diagnosis, which reports on a folder that failed its
// check. Nothing read this way is trusted to hold a key, an identity in use or a floor.
KeyResult<std::optional<Bytes>> read_file_without_folder_check(const std::string& path);

// Writes a flushed temporary file beside the target and gives its path.
KeyResult<std::string> write_temp_file(const std::string& target, ByteView bytes);
// Deletes the target's temporary files that a crash left behind, once they are 600 seconds old.
void remove_stale_temp_files(const std::string& target,
                             const platform::WallClock& clock = platform::system_wall_clock());

enum class WriteMode : std::uint8_t { Replace, CreateOnly };
// What a write did. Not flushed: the target took the new bytes, but the folder could not be
// flushed after the rename or link, so a power loss may still undo it; what must follow the
// change (such as removing the files of an earlier identity) must run all the same.
struct WriteReport {
    WriteNewOutcome outcome;
    bool flushed;
};
// Replace: as write_file_replace; CreateOnly: as write_file_new. Both report a folder that
// could not be flushed after the change instead of failing.
KeyResult<WriteReport> write_data_file(
    const std::string& target, ByteView bytes, WriteMode mode,
    const platform::WallClock& clock = platform::system_wall_clock());

// The target holds either its old or its new bytes at every moment.
KeyResult<void> write_file_replace(
    const std::string& target, ByteView bytes,
    const platform::WallClock& clock = platform::system_wall_clock());
// Gives the bytes the target's name only when the name is free; an existing target is left
// untouched (TargetExists).
KeyResult<WriteNewOutcome> write_file_new(
    const std::string& target, ByteView bytes,
    const platform::WallClock& clock = platform::system_wall_clock());

// Succeeds when the file is gone, also when it never was there.
KeyResult<void> remove_data_file(const std::string& path);

// Waits, without a time limit, until this descriptor holds the lock.
KeyResult<DataFileLock> lock_data_file(const std::string& lock_path);

// Moves the folder aside under "<name>.unusable-<unix seconds>" (then "-1" ... "-100"), never
// replacing anything, and gives its new path. Whatever the path held when it was opened is what
// moves; should another entry have been swapped in under the name before the rename, that one
// stays in place and the result is Storage.
KeyResult<std::string> quarantine_data_folder(
    const std::string& folder, const platform::WallClock& clock = platform::system_wall_clock());
// Checks the folder as check_data_folder does and, when it is TooOpen or NotAFolder, moves that
// very entry aside as quarantine_data_folder does: its new path; none when the folder is absent
// or usable and stays where it is.
KeyResult<std::optional<std::string>> quarantine_unusable_data_folder(
    const std::string& folder, const platform::WallClock& clock = platform::system_wall_clock());

}  // namespace velmir::key_provider
