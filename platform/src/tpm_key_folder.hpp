#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/tpm_key_file.hpp"
#include "platform/tpm_key_wrapper.hpp"

namespace velmir::platform {

// The folder that keeps the TPM keys' blobs: it and every file in it belong to the account
// that runs the engine, with no group or other access. Key files are written once and never
// replaced or deleted.
class TpmKeyFolder {
  public:
    explicit TpmKeyFolder(std::filesystem::path folder) : folder_(std::move(folder)) {}

    // Ok with the blobs, KeyMissing when no file has that name, KeyFolder for anything unsafe
    // or unreadable.
    [[nodiscard]] TpmStatus load(std::string_view key_name, TpmKeyBlobs& blobs) const;

    // Creates the folder when absent (mode 0700) and checks it; Ok or KeyFolder.
    [[nodiscard]] TpmStatus prepare() const;

    // Stores a new key file create-only through a temporary file, flushed before it is linked
    // under its name; an existing file is kept.
    [[nodiscard]] TpmStatus store_new(std::string_view key_name, const TpmKeyBlobs& blobs) const;

    // Holds an exclusive lock on the key's lock file for as long as the object lives, so that
    // processes creating the same key do it one after the other.
    class CreationLock {
      public:
        CreationLock(const CreationLock&) = delete;
        CreationLock& operator=(const CreationLock&) = delete;
        ~CreationLock();
        [[nodiscard]] bool held() const { return fd_ >= 0; }

      private:
        friend class TpmKeyFolder;
        explicit CreationLock(int fd) : fd_(fd) {}
        int fd_;
    };
    [[nodiscard]] CreationLock lock_creation(std::string_view key_name) const;

    // Key names become file names, so only letters, digits and "-" are allowed.
    [[nodiscard]] static bool valid_key_name(std::string_view key_name);

  private:
    std::filesystem::path folder_;
};

}  // namespace velmir::platform
