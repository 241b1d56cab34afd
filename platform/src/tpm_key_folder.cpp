#include "tpm_key_folder.hpp"

namespace velmir::platform {

bool TpmKeyFolder::valid_key_name(std::string_view key_name) {
    if (key_name.empty() || key_name.size() > 64) {
        return false;
    }
    for (const char c : key_name) {
        const bool ok =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (!ok) {
            return false;
        }
    }
    return true;
}

std::string TpmKeyFolder::path_of(std::string_view key_name, std::string_view suffix) const {
    std::string name(key_name);
    name += suffix;
    return (folder_ / name).string();
}

bool TpmKeyFolder::usable_folder() const {
    return folder_.is_absolute() &&
           ensure_private_folder(folder_.string()) == FolderAccess::Private;
}

Result<TpmKeyBlobs, TpmError> TpmKeyFolder::load(std::string_view key_name) const {
    if (!valid_key_name(key_name) || !folder_.is_absolute()) {
        return TpmError::KeyFolder;
    }
    const auto folder_kind = entry_kind(folder_.string());
    if (folder_kind == EntryKind::Absent) {
        return TpmError::KeyMissing;
    }
    if (folder_kind != EntryKind::Folder ||
        folder_access(folder_.string()) != FolderAccess::Private) {
        return TpmError::KeyFolder;
    }
    const std::string path = path_of(key_name, ".tpmkey");
    if (entry_kind(path) == EntryKind::Absent) {
        return TpmError::KeyMissing;
    }
    if (!is_private_file(path)) {
        return TpmError::KeyFolder;
    }
    const auto bytes = read_file_bounded(path, kMaxTpmKeyFileSize + 1);
    if (!bytes) {
        return TpmError::KeyFolder;
    }
    auto parsed = parse_tpm_key_file(*bytes);
    if (!parsed) {
        return TpmError::KeyFolder;
    }
    return *parsed;
}

TpmResult TpmKeyFolder::store_new(std::string_view key_name, const TpmKeyBlobs& blobs) const {
    const std::vector<std::uint8_t> bytes = encode_tpm_key_file(blobs);
    if (!valid_key_name(key_name) || bytes.empty() || !usable_folder()) {
        return TpmError::KeyFolder;
    }
    const FsResult written = write_file_once(path_of(key_name, ".tpmkey"), bytes);
    if (!written.ok() && written != FsError::Exists) {
        return TpmError::KeyFolder;
    }
    return {};
}

std::optional<FileLock> TpmKeyFolder::lock_creation(std::string_view key_name) const {
    if (!valid_key_name(key_name) || !usable_folder()) {
        return std::nullopt;
    }
    return lock_file(path_of(key_name, ".lock"));
}

}  // namespace velmir::platform
