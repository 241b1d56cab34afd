#include "key-provider/data_folder.hpp"

#include <filesystem>

#include "key-provider/error_kinds.hpp"

namespace velmir::keys {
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

}  // namespace

KeyResult<void> check_folder_acl(const std::string& folder) {
    return access_result(platform::folder_access(folder));
}

KeyResult<void> ensure_data_folder(const std::string& folder) {
    const auto kind = platform::entry_kind(folder);
    if (!kind) return fail::kStorage;
    if (*kind != EntryKind::Folder && *kind != EntryKind::Absent) return fail::kMalformed;
    return access_result(platform::ensure_private_folder(folder));
}

KeyResult<DataFolderState> check_data_folder(const std::string& folder) {
    const auto kind = platform::entry_kind(folder);
    if (!kind) return fail::kStorage;
    if (*kind == EntryKind::Absent) return DataFolderState::Absent;
    if (*kind != EntryKind::Folder) return DataFolderState::NotAFolder;
    auto checked = check_folder_acl(folder);
    if (checked) return DataFolderState::Usable;
    if (checked.error() == fail::kFolderPermissions) return DataFolderState::TooOpen;
    return checked.error();
}

KeyResult<bool> is_link_or_folder(const std::string& path) {
    const auto kind = platform::entry_kind(path);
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

KeyResult<std::optional<Bytes>> read_data_file(const std::string& path) {
    auto present = is_link_or_folder(path);
    if (!present) return present.error();
    if (!present.value()) return std::optional<Bytes>();
    auto read = platform::read_file_bounded(path, kMaxDataFileSize + 1);
    if (read == FsError::NotFound) return std::optional<Bytes>();
    if (!read) return fail::kStorage;
    if (read->size() > kMaxDataFileSize) return fail::kMalformed;
    return std::optional<Bytes>(std::move(read).value());
}

KeyResult<void> remove_data_file(const std::string& path) {
    auto present = is_link_or_folder(path);
    if (!present) return present.error();
    if (!present.value()) return {};
    const FsResult removed = platform::remove_file(path);
    if (removed.ok() || removed == FsError::NotFound) return {};
    return fail::kStorage;
}

KeyResult<DataFileLock> lock_data_file(const std::string& lock_path) {
    const fs::path parent = fs::path(lock_path).parent_path();
    if (parent.empty()) return fail::kStorage;
    if (auto ensured = ensure_data_folder(parent); !ensured) return ensured.error();
    if (auto present = is_link_or_folder(lock_path); !present) return present.error();
    auto lock = platform::lock_file(lock_path);
    if (!lock) return fail::kStorage;
    return std::move(*lock);
}

}  // namespace velmir::keys
