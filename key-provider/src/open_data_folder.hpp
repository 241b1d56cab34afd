#pragma once
// The data folder opened and checked once per operation; every step of the operation goes
// through the one handle, never through the folder's path again.

#include <optional>
#include <string>

#include "key-provider/data_folder.hpp"
#include "key-provider/key_provider_error.hpp"
#include "platform/private_files.hpp"

namespace velmir::key_provider {

// A path of the data folder split into the folder that holds it and its name there; none when
// it has no folder or no name.
struct DataPath {
    std::string folder;
    std::string name;
};
std::optional<DataPath> split_data_path(const std::string& path);

// Creates the folder when it is missing, then opens and checks it as ensure_data_folder does.
KeyResult<platform::PrivateFolder> open_data_folder(const std::string& folder);

// The folder when it is there and passes its check, without creating it: none when it is
// absent; FolderPermissions or Storage when it fails the check.
KeyResult<std::optional<platform::PrivateFolder>> open_existing_data_folder(
    const std::string& folder);

// As check_data_folder, for an entry held open.
KeyResult<DataFolderState> held_folder_state(const platform::HeldEntry& held);

// As is_link_or_folder, read_data_file, write_data_file, remove_data_file and lock_data_file,
// for an entry of the open folder.
KeyResult<bool> is_link_or_folder_in(const platform::PrivateFolder& folder,
                                     const std::string& name);
KeyResult<std::optional<Bytes>> read_data_file_in(const platform::PrivateFolder& folder,
                                                  const std::string& name);
KeyResult<WriteReport> write_data_file_in(const platform::PrivateFolder& folder,
                                          const std::string& name, ByteView bytes, WriteMode mode,
                                          const platform::WallClock& clock);
KeyResult<void> remove_data_file_in(const platform::PrivateFolder& folder, const std::string& name);
KeyResult<DataFileLock> lock_data_file_in(const platform::PrivateFolder& folder,
                                          const std::string& name);

}  // namespace velmir::key_provider
