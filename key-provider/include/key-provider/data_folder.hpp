#pragma once
// The data folder: everything the engine remembers between runs, in one folder private to the
// engine's account. Files are read bounded and never through a link, written through a flushed
// temporary file that a rename or a link puts in place, updated under exclusive lock files, and
// a folder that fails its check can be moved aside.

#include <cstdint>
#include <optional>
#include <string>

#include "key-provider/key_provider_error.hpp"
#include "key-provider/secure_bytes.hpp"
#include "platform/private_files.hpp"
#include "platform/wall_clock.hpp"

namespace velmir::keys {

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

// "/var/lib/velmir/identity".
KeyResult<std::string> default_data_folder();

}  // namespace velmir::keys
