#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>

#include "base/aes_gcm.hpp"
#include "base/random.hpp"
#include "base/secure_bytes.hpp"
#include "platform/os_key_store.hpp"
#include "platform/private_files.hpp"

namespace velmir::platform {
namespace {

constexpr std::uint8_t kBlobVersion = 1;
constexpr std::size_t kBlobOverhead = 1 + kAesGcmNonceSize + kAesGcmTagSize;
constexpr const char* kMasterKeyName = "master.key";

// The master key, wiped when it leaves scope.
struct MasterKey {
    std::array<std::uint8_t, kAesKeySize> bytes{};
    MasterKey() = default;
    MasterKey(const MasterKey&) = delete;
    MasterKey& operator=(const MasterKey&) = delete;
    ~MasterKey() { secure_wipe(bytes); }
};

// Created once and never replaced: a racing process's key wins, and both then read it.
bool create_master_key(const std::filesystem::path& key_path) {
    MasterKey key;
    if (!fill_random(key.bytes)) {
        return false;
    }
    const FsResult written = write_file_once(key_path.string(), key.bytes);
    return written.ok() || written == FsError::Exists;
}

bool load_master_key(const std::filesystem::path& folder, MasterKey& key) {
    if (ensure_private_folder(folder.string()) != FolderAccess::Private) {
        return false;
    }
    const auto key_path = folder / kMasterKeyName;
    auto read = read_file_bounded(key_path.string(), kAesKeySize + 1);
    if (read == FsError::NotFound) {
        if (!create_master_key(key_path)) {
            return false;
        }
        read = read_file_bounded(key_path.string(), kAesKeySize + 1);
    }
    if (!read) {
        return false;
    }
    std::vector<std::uint8_t>& bytes = read.value();
    const bool usable = bytes.size() == kAesKeySize && is_private_file(key_path.string());
    if (usable) {
        std::copy(bytes.begin(), bytes.end(), key.bytes.begin());
    }
    secure_wipe(bytes);
    return usable;
}

// A blob is the version byte, the nonce, the ciphertext and the tag; the entropy is the AAD.
class AccountKeyStore final : public OsKeyStore {
  public:
    explicit AccountKeyStore(std::string folder) : folder_(std::move(folder)) {}

    std::optional<std::vector<std::uint8_t>> protect(
        std::span<const std::uint8_t> data, std::span<const std::uint8_t> entropy) override {
        MasterKey key;
        if (!load_master_key(folder_, key)) {
            return std::nullopt;
        }
        const auto sealed = aes_gcm_seal(key.bytes, entropy, data);
        if (!sealed) {
            return std::nullopt;
        }
        std::vector<std::uint8_t> blob;
        blob.reserve(kBlobOverhead + data.size());
        blob.push_back(kBlobVersion);
        blob.insert(blob.end(), sealed->nonce.begin(), sealed->nonce.end());
        blob.insert(blob.end(), sealed->ciphertext.begin(), sealed->ciphertext.end());
        blob.insert(blob.end(), sealed->tag.begin(), sealed->tag.end());
        return blob;
    }

    std::optional<std::size_t> unprotect(std::span<const std::uint8_t> blob,
                                         std::span<const std::uint8_t> entropy,
                                         std::span<std::uint8_t> out) override {
        const auto length = open_into(blob, entropy, out);
        if (!length) {
            secure_wipe(out);
        }
        return length;
    }

  private:
    std::optional<std::size_t> open_into(std::span<const std::uint8_t> blob,
                                         std::span<const std::uint8_t> entropy,
                                         std::span<std::uint8_t> out) {
        if (blob.size() < kBlobOverhead || blob[0] != kBlobVersion ||
            blob.size() - kBlobOverhead > out.size()) {
            return std::nullopt;
        }
        const std::size_t length = blob.size() - kBlobOverhead;
        const auto nonce = blob.subspan(1, kAesGcmNonceSize);
        const auto ciphertext = blob.subspan(1 + kAesGcmNonceSize, length);
        const auto tag = blob.subspan(1 + kAesGcmNonceSize + length);
        MasterKey key;
        if (!load_master_key(folder_, key) ||
            !aes_gcm_open_into(key.bytes, nonce, entropy, ciphertext, tag, out.first(length))) {
            return std::nullopt;
        }
        return length;
    }

    std::filesystem::path folder_;
};

}  // namespace

std::unique_ptr<OsKeyStore> make_account_key_store(std::string folder) {
    return std::make_unique<AccountKeyStore>(std::move(folder));
}

std::string default_account_key_store_folder() {
    passwd account{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(::geteuid(), &account, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr || account.pw_dir == nullptr || account.pw_dir[0] != '/') {
        return {};
    }
    return (std::filesystem::path(account.pw_dir) / ".local/state/velmir/key-store").string();
}

}  // namespace velmir::platform
