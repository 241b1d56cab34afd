#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace velmir::platform {

// Why a TPM step failed. Callers decide on retries; nothing here retries or sleeps.
enum class TpmError : std::uint8_t {
    NoTpm,       // the TCTI did not open or the TPM did not answer
    KeyMissing,  // no stored key under that name (unwrap never creates one)
    KeyFolder,   // the key folder or a key file failed its ownership, kind or size checks
    Refused,     // the TPM refused: a foreign or damaged key, an altered blob, a wrong key size
};

using TpmResult = Result<void, TpmError>;

// Data keys wrapped under a named RSA-2048 decrypt-only TPM key. The key's public and private
// blobs live in a folder of the engine's account and are loaded under the TPM's storage primary
// key for every call, so a blob can only be opened by the TPM that created the key.
class TpmKeyWrapper {
  public:
    virtual ~TpmKeyWrapper() = default;

    // Whether the TCTI opens and the TPM answers a capability query.
    [[nodiscard]] virtual bool available() = 0;

    // RSA-OAEP (SHA-256, no label) of `key` under the named key, creating the key on first use:
    // the blob.
    virtual Result<std::vector<std::uint8_t>, TpmError> wrap(std::string_view key_name,
                                                             std::span<const std::uint8_t> key) = 0;

    // Decrypts `blob` with the named key straight into `key`; succeeds only when the plaintext
    // has exactly key.size() bytes. On failure `key` is zero-filled.
    virtual TpmResult unwrap(std::string_view key_name, std::span<const std::uint8_t> blob,
                             std::span<std::uint8_t> key) = 0;
};

struct TpmSettings {
    // TCTI name and configuration ("swtpm:host=127.0.0.1,port=2321"); none means the TPM
    // resource manager device ("device:/dev/tpmrm0") and nothing else.
    std::optional<std::string> tcti;
    std::filesystem::path key_folder;
};

[[nodiscard]] std::unique_ptr<TpmKeyWrapper> make_tpm_key_wrapper(TpmSettings settings);

// The TCTI that the TPM tools of this system honour: TPM2TOOLS_TCTI, else TCTI.
[[nodiscard]] std::optional<std::string> tcti_from_environment();

// The TCTI above and the account's key folder ("tpm-keys" beside the account's key store);
// none when the account has no home folder.
[[nodiscard]] std::optional<TpmSettings> tpm_settings_from_environment();

}  // namespace velmir::platform
