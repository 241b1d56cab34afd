#pragma once
// The data folder opened and checked once per operation; every step of the operation goes
// through the one handle, never through the folder's path again.

#include <string>

#include "key-provider/key_provider_error.hpp"
#include "platform/private_files.hpp"

namespace velmir::keys {

// Creates the folder when it is missing, then opens and checks it as ensure_data_folder does.
KeyResult<platform::PrivateFolder> open_data_folder(const std::string& folder);

// As is_link_or_folder, for an entry of the open folder.
KeyResult<bool> is_link_or_folder_in(const platform::PrivateFolder& folder,
                                     const std::string& name);

}  // namespace velmir::keys
