#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/private_files.hpp"
#include "platform/tpm_key_wrapper.hpp"
#include "tpm_key_file.hpp"

namespace velmir::platform {

// The folder that keeps the TPM keys' blobs: it and every file in it belong to the account
// that runs the engine, with no access for anyone else. Key files are written once and never
// replaced or deleted.
class TpmKeyFolder {
  public:
    explicit TpmKeyFolder(std::filesystem::path folder) : folder_(std::move(folder)) {}

    // The blobs; KeyMissing when no file has that name, KeyFolder for anything unsafe or
    // unreadable.
    [[nodiscard]] Result<TpmKeyBlobs, TpmError> load(std::string_view key_name) const;

    // Stores a new key file, creating the folder when missing; an existing file is kept.
    [[nodiscard]] TpmResult store_new(std::string_view key_name, const TpmKeyBlobs& blobs) const;

    // An exclusive lock on the key's lock file, so that processes creating the same key do it
    // one after the other; none when the folder or the lock file cannot be used.
    [[nodiscard]] std::optional<FileLock> lock_creation(std::string_view key_name) const;

    // Key names become file names, so only letters, digits and "-" are allowed.
    [[nodiscard]] static bool valid_key_name(std::string_view key_name);

  private:
    [[nodiscard]] std::string path_of(std::string_view key_name, std::string_view suffix) const;
    [[nodiscard]] bool usable_folder() const;

    std::filesystem::path folder_;
};

}  // namespace velmir::platform
