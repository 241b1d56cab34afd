#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <filesystem>
#include <memory>

#include "platform/os_key_store.hpp"
#include "platform/private_files.hpp"

namespace velmir::platform {
namespace {

constexpr std::size_t kMasterKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr std::uint8_t kBlobVersion = 1;
constexpr std::size_t kBlobOverhead = 1 + kNonceSize + kTagSize;
constexpr const char* kMasterKeyName = "master.key";

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// The master key, wiped when it leaves scope.
struct MasterKey {
    std::array<std::uint8_t, kMasterKeySize> bytes{};
    MasterKey() = default;
    MasterKey(const MasterKey&) = delete;
    MasterKey& operator=(const MasterKey&) = delete;
    ~MasterKey() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

bool fits_int(std::size_t n) {
    return n <= static_cast<std::size_t>(INT_MAX);
}

// Created once and never replaced: a racing process's key wins, and both then read it.
bool create_master_key(const std::filesystem::path& key_path) {
    MasterKey key;
    if (RAND_bytes(key.bytes.data(), static_cast<int>(key.bytes.size())) != 1) {
        return false;
    }
    const FsResult written = write_file_once(key_path.string(), key.bytes);
    return written == FsResult::Ok || written == FsResult::Exists;
}

bool load_master_key(const std::filesystem::path& folder, MasterKey& key) {
    if (ensure_private_folder(folder.string()) != FolderAccess::Private) {
        return false;
    }
    const auto key_path = folder / kMasterKeyName;
    std::vector<std::uint8_t> bytes;
    FsResult read = read_file_bounded(key_path.string(), kMasterKeySize + 1, bytes);
    if (read == FsResult::NotFound) {
        if (!create_master_key(key_path)) {
            return false;
        }
        read = read_file_bounded(key_path.string(), kMasterKeySize + 1, bytes);
    }
    const bool usable = read == FsResult::Ok && bytes.size() == kMasterKeySize &&
                        is_private_file(key_path.string());
    if (usable) {
        std::copy(bytes.begin(), bytes.end(), key.bytes.begin());
    }
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return usable;
}

class AccountKeyStore final : public OsKeyStore {
  public:
    explicit AccountKeyStore(std::string folder) : folder_(std::move(folder)) {}

    std::optional<std::vector<std::uint8_t>> protect(
        std::span<const std::uint8_t> data, std::span<const std::uint8_t> entropy) override {
        MasterKey key;
        if (!fits_int(data.size()) || !fits_int(entropy.size()) || !load_master_key(folder_, key)) {
            return std::nullopt;
        }
        std::vector<std::uint8_t> blob(kBlobOverhead + data.size());
        blob[0] = kBlobVersion;
        std::uint8_t* nonce = blob.data() + 1;
        std::uint8_t* cipher = nonce + kNonceSize;
        std::uint8_t* tag = cipher + data.size();
        CipherContext ctx(EVP_CIPHER_CTX_new());
        int n = 0;
        const bool sealed =
            ctx && RAND_bytes(nonce, kNonceSize) == 1 &&
            EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes.data(), nonce) ==
                1 &&
            EVP_EncryptUpdate(ctx.get(), nullptr, &n, entropy.data(),
                              static_cast<int>(entropy.size())) == 1 &&
            EVP_EncryptUpdate(ctx.get(), cipher, &n, data.data(), static_cast<int>(data.size())) ==
                1 &&
            EVP_EncryptFinal_ex(ctx.get(), cipher + n, &n) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, tag) == 1;
        if (!sealed) {
            return std::nullopt;
        }
        return blob;
    }

    std::optional<std::size_t> unprotect(std::span<const std::uint8_t> blob,
                                         std::span<const std::uint8_t> entropy,
                                         std::span<std::uint8_t> out) override {
        const auto length = open_into(blob, entropy, out);
        if (!length) {
            OPENSSL_cleanse(out.data(), out.size());
        }
        return length;
    }

  private:
    std::optional<std::size_t> open_into(std::span<const std::uint8_t> blob,
                                         std::span<const std::uint8_t> entropy,
                                         std::span<std::uint8_t> out) {
        if (blob.size() < kBlobOverhead || blob[0] != kBlobVersion || !fits_int(blob.size()) ||
            !fits_int(entropy.size()) || blob.size() - kBlobOverhead > out.size()) {
            return std::nullopt;
        }
        const std::size_t length = blob.size() - kBlobOverhead;
        const std::uint8_t* nonce = blob.data() + 1;
        const std::uint8_t* cipher = nonce + kNonceSize;
        std::array<std::uint8_t, kTagSize> tag{};
        std::copy_n(cipher + length, kTagSize, tag.begin());
        MasterKey key;
        CipherContext ctx(EVP_CIPHER_CTX_new());
        int n = 0;
        const bool opened =
            load_master_key(folder_, key) && ctx &&
            EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes.data(), nonce) ==
                1 &&
            EVP_DecryptUpdate(ctx.get(), nullptr, &n, entropy.data(),
                              static_cast<int>(entropy.size())) == 1 &&
            EVP_DecryptUpdate(ctx.get(), out.data(), &n, cipher, static_cast<int>(length)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) == 1 &&
            EVP_DecryptFinal_ex(ctx.get(), out.data() + n, &n) == 1;
        if (!opened) {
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
