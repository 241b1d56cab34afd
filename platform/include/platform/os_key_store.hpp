#pragma once
// The operating system's store of secrets for one account: bytes protected here open again only
// for the same account and the same entropy. On this platform it is a 32-byte master key of the
// account's own, kept in a folder private to the account, and each blob is AES-256-GCM under that
// key with the entropy as additional data.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velmir::platform {

class OsKeyStore {
  public:
    virtual ~OsKeyStore() = default;
    // None when the store refuses or fails.
    virtual std::optional<std::vector<std::uint8_t>> protect(
        std::span<const std::uint8_t> data, std::span<const std::uint8_t> entropy) = 0;
    // Opens a blob straight into out (no other copy of the secret is made) and gives the length of
    // what it holds; none when the blob does not open or does not fit. A failed open leaves out
    // zero-filled.
    virtual std::optional<std::size_t> unprotect(std::span<const std::uint8_t> blob,
                                                 std::span<const std::uint8_t> entropy,
                                                 std::span<std::uint8_t> out) = 0;
};

// The account's key store kept in the given folder (created private on first use).
std::unique_ptr<OsKeyStore> make_account_key_store(std::string folder);

// The folder of the running account: ".local/state/velmir/key-store" in the home folder that the
// account database gives for the effective user (never taken from the environment, which the
// account's caller controls). Empty when the account has no home folder.
std::string default_account_key_store_folder();

}  // namespace velmir::platform
