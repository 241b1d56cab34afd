/*
 * Opens the data folder through a handle that has passed the privacy check, then reads, locks or
 * removes files by name within that handle. Functions that take a path split it, open the folder
 * and pass on to their "_in" counterpart, which callers with several steps use directly to stay in
 * one folder. Reads and removals take a missing folder or file as nothing there, while locking
 * makes the folder first. Platform answers become three failures: too open, wrong kind of entry,
 * and storage for the rest.
 */
#include "key-provider/data_folder.hpp"

#include <filesystem>

#include "key-provider/error_kinds.hpp"
#include "open_data_folder.hpp"

namespace velmir::key_provider {
namespace {

namespace fs = std::filesystem;
using platform::EntryKind;
using platform::FsError;
using platform::FsResult;

// The access check's answer as a result.
KeyResult<void> access_result(platform::FolderAccess access) {
    switch (access) {
        case platform::FolderAccess::Private:
            return {};
        case platform::FolderAccess::TooOpen:
            return fail::kFolderPermissions;
        case platform::FolderAccess::Unreadable:
            break;
    }
    return fail::kStorage;
}

// True means a plain file is there and false that nothing is; a link or folder comes back as an
// error, so callers test the result before its value.
KeyResult<bool> kind_result(std::optional<EntryKind> kind) {
    if (!kind) return fail::kStorage;
    switch (*kind) {
        case EntryKind::Absent:
            return false;
        // A FIFO, device or socket is as wrong at a data file's name as a link or folder.
        case EntryKind::Folder:
        case EntryKind::Link:
        case EntryKind::Other:
            return fail::kMalformed;
        case EntryKind::File:
            break;
    }
    return true;
}

// A file of the folder that is not private fails as a folder that is not does.
KeyProviderError file_failure(FsError error) {
    return error == FsError::TooOpen ? fail::kFolderPermissions : fail::kStorage;
}

// The bounded read shared by the checked and the unchecked reader.
KeyResult<std::optional<Bytes>> bounded_result(Result<std::vector<std::uint8_t>, FsError> read) {
    // The file can vanish between the callers' kind check and the read; that counts as absent, not
    // as a failure.
    if (read == FsError::NotFound) return std::optional<Bytes>();
    if (!read) return file_failure(read.error());
    // The readers ask for one byte more than the limit, so a file of exactly kMaxDataFileSize
    // passes and a longer result shows that the file is too large.
    if (read->size() > kMaxDataFileSize) return fail::kMalformed;
    return std::optional<Bytes>(std::move(read).value());
}

}  // namespace

std::optional<DataPath> split_data_path(const std::string& path) {
    const fs::path p(path);
    // "dir/state.sealed" splits into "dir" and "state.sealed"; a bare "state.sealed" has no folder
    // and "dir/" no file name, so both give none.
    if (!p.has_parent_path() || !p.has_filename()) return std::nullopt;
    return DataPath{p.parent_path().string(), p.filename().string()};
}

KeyResult<std::optional<platform::PrivateFolder>> open_existing_data_folder(
    const std::string& folder) {
    auto opened = platform::PrivateFolder::open(folder);
    if (opened) return std::optional<platform::PrivateFolder>(std::move(opened).value());
    // No folder, no file: reads and removals never make the folder.
    if (platform::entry_kind(folder) == EntryKind::Absent) {
        return std::optional<platform::PrivateFolder>();
    }
    // A failed open has to carry TooOpen or Unreadable: Private would map to success, which has no
    // error to take.
    return access_result(opened.error()).error();
}

KeyResult<platform::PrivateFolder> open_data_folder(const std::string& folder) {
    if (auto ensured = ensure_data_folder(folder); !ensured) return ensured.error();
    // Checked again through the handle: that check, not the one above, is what the handle's
    // steps rely on.
    auto opened = platform::PrivateFolder::open(folder);
    // The folder can have changed since it was ensured, so a failure here is reported in the same
    // terms as one from the first check.
    if (!opened) return access_result(opened.error()).error();
    return std::move(opened).value();
}

KeyResult<bool> is_link_or_folder_in(const platform::PrivateFolder& folder,
                                     const std::string& name) {
    return kind_result(folder.entry_kind(name));
}

KeyResult<void> check_folder_acl(const std::string& folder) {
    return access_result(platform::folder_access(folder));
}

KeyResult<void> ensure_data_folder(const std::string& folder) {
    const auto kind = platform::entry_kind(folder);
    if (!kind) return fail::kStorage;
    // Looked at before the access check, so that a file or link at the folder's path is reported
    // as malformed and not as a permission or storage failure.
    if (*kind != EntryKind::Folder && *kind != EntryKind::Absent) return fail::kMalformed;
    return access_result(platform::ensure_private_folder(folder));
}

KeyResult<DataFolderState> held_folder_state(const platform::HeldEntry& held) {
    // The kind comes first, because access only matters for a folder. Too open is a state here and
    // not an error, which lets the quarantine move such a folder aside; an unreadable one stays an
    // error.
    if (held.kind() != EntryKind::Folder) return DataFolderState::NotAFolder;
    auto checked = access_result(held.access());
    if (checked) return DataFolderState::Usable;
    if (checked.error() == fail::kFolderPermissions) return DataFolderState::TooOpen;
    return checked.error();
}

KeyResult<DataFolderState> check_data_folder(const std::string& folder) {
    auto held = platform::HeldEntry::open(folder);
    // Unlike ensure_data_folder, this makes nothing: a missing folder is simply reported as a
    // state.
    if (held == FsError::NotFound) return DataFolderState::Absent;
    if (!held) return fail::kStorage;
    return held_folder_state(held.value());
}

KeyResult<bool> is_link_or_folder(const std::string& path) {
    return kind_result(platform::entry_kind(path));
}

KeyResult<std::optional<Bytes>> read_data_file_in(const platform::PrivateFolder& folder,
                                                  const std::string& name) {
    // The kind is settled before the read, so a link, FIFO or device at the name is refused
    // without being read.
    auto present = is_link_or_folder_in(folder, name);
    if (!present) return present.error();
    if (!present.value()) return std::optional<Bytes>();
    return bounded_result(folder.read_file_bounded(name, kMaxDataFileSize + 1));
}

KeyResult<std::optional<Bytes>> read_data_file(const std::string& path) {
    const auto parts = split_data_path(path);
    if (!parts) return fail::kStorage;
    // The file is read from the folder that passed the check, never from one that another
    // account could fill or swap in under the folder's path: an older "state.sealed" would
    // roll the key-version floors back.
    auto folder = open_existing_data_folder(parts->folder);
    if (!folder) return folder.error();
    if (!folder.value()) return std::optional<Bytes>();
    return read_data_file_in(*folder.value(), parts->name);
}

KeyResult<std::optional<Bytes>> read_file_without_folder_check(const std::string& path) {
    // Works on the bare path with no folder handle, so a successful read says nothing about who
    // else can write to the folder.
    auto present = is_link_or_folder(path);
    if (!present) return present.error();
    if (!present.value()) return std::optional<Bytes>();
    return bounded_result(platform::read_file_bounded(path, kMaxDataFileSize + 1));
}

KeyResult<void> remove_data_file_in(const platform::PrivateFolder& folder,
                                    const std::string& name) {
    auto present = is_link_or_folder_in(folder, name);
    if (!present) return present.error();
    if (!present.value()) return {};
    const FsResult removed = folder.remove_file(name);
    // A file that someone else removed after the check leaves the result the caller wanted, so it
    // counts as success.
    if (removed.ok() || removed == FsError::NotFound) return {};
    return fail::kStorage;
}

KeyResult<void> remove_data_file(const std::string& path) {
    const auto parts = split_data_path(path);
    if (!parts) return fail::kStorage;
    auto folder = open_existing_data_folder(parts->folder);
    if (!folder) return folder.error();
    if (!folder.value()) return {};
    return remove_data_file_in(*folder.value(), parts->name);
}

KeyResult<DataFileLock> lock_data_file_in(const platform::PrivateFolder& folder,
                                          const std::string& name) {
    // Only the error matters: an absent lock file passes this check and is left to lock_file.
    if (auto present = is_link_or_folder_in(folder, name); !present) return present.error();
    auto lock = folder.lock_file(name);
    if (!lock) return file_failure(lock.error());
    return std::move(lock).value();
}

KeyResult<DataFileLock> lock_data_file(const std::string& lock_path) {
    const auto parts = split_data_path(lock_path);
    if (!parts) return fail::kStorage;
    // The folder is made if need be, since a lock can be wanted before the first file is written.
    auto folder = open_data_folder(parts->folder);
    if (!folder) return folder.error();
    return lock_data_file_in(*folder, parts->name);
}

}  // namespace velmir::key_provider
