#pragma once
// Custody of data keys: every sealed file stores its 32-byte data key only wrapped, by the TPM or
// by the account's OS key store, and names the custody that wrapped it in one byte beside it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "key-provider/key_provider_error.hpp"
#include "key-provider/locked_buffer.hpp"
#include "platform/os_key_store.hpp"
#include "platform/tpm_key_wrapper.hpp"

namespace velmir::key_provider {

// The size of every data key a custody wraps.
inline constexpr std::size_t kDataKeySize = 32;

// The byte stored in every sealed file. Any byte may be read from a file, so values other than
// the two named ones exist and are refused where they are used.
enum class CustodyKind : std::uint8_t { Tpm = 1, OsStore = 2 };

// "tpm_sealed" or "os_store"; an unnamed value gives the empty text.
std::string_view custody_kind_name(CustodyKind kind);

// The custody setting: which custody new seals use.
enum class CustodyPolicy : std::uint8_t { Auto = 0, Tpm = 1, OsStore = 2 };

// "auto", "tpm" or "dpapi", as the settings and the diagnosis name it; an unnamed value gives the
// empty text.
std::string_view custody_policy_name(CustodyPolicy policy);

struct SealedKey {
    CustodyKind kind;
    Bytes wrapped;
};

// Every failure is KeyProtector, except NoLockedMemory when an unwrapped key cannot be placed in
// locked memory. Implementations are immutable and may be used from any thread.
class CustodyProvider {
  public:
    virtual ~CustodyProvider() = default;

    virtual CustodyKind kind() const = 0;
    virtual KeyResult<Bytes> wrap(ByteView key) const = 0;
    // The 32-byte key, in locked memory.
    virtual KeyResult<LockedBuffer> unwrap(ByteView wrapped) const = 0;
    virtual bool accepts(CustodyKind kind) const = 0;
    virtual KeyResult<SealedKey> seal(ByteView key) const = 0;
    virtual KeyResult<LockedBuffer> unseal(CustodyKind kind, ByteView wrapped) const = 0;
};

// A provider of one custody: seal is its wrap tagged with its kind, and unseal opens only its
// own kind.
class SingleCustodyProvider : public CustodyProvider {
  public:
    bool accepts(CustodyKind kind) const final { return kind == this->kind(); }
    KeyResult<SealedKey> seal(ByteView key) const final;
    KeyResult<LockedBuffer> unseal(CustodyKind kind, ByteView wrapped) const final;
};

// Where custody finds its TPM and keeps its keys: the TPM setting with the folder of the TPM
// key files, and the folder of the OS key store.
struct CustodyPlaces {
    platform::TpmSettings tpm;
    std::string key_store_folder;
};

// The places of the running account: the TPM setting of the environment and the folders in the
// account's home. Without a home folder no key can be kept, and every wrap and unwrap fails.
CustodyPlaces account_custody_places();

// The policy selector for a data folder: seals with the custody that the policy chooses, opens
// each blob with the custody its byte names. It does not fail. Each selector measures once
// whether a TPM answers, when a seal first needs to know; opening never asks.
std::unique_ptr<CustodyProvider> make_custody_provider(const std::string& data_folder,
                                                       CustodyPolicy policy);
std::unique_ptr<CustodyProvider> make_custody_provider(const std::string& data_folder,
                                                       CustodyPolicy policy,
                                                       const CustodyPlaces& places);

// Called by every operation step that needs custody.
using CustodyFactory = std::function<KeyResult<std::unique_ptr<CustodyProvider>>()>;

// The factory of the engine's shared state: a new selector for this data folder and policy at
// every call, so a TPM that comes or goes is seen by the next operation. The account's places
// are read, the TPM key's name chosen and the two custodies made when the factory is made; a
// call makes the selector alone.
CustodyFactory custody_factory(std::string data_folder, CustodyPolicy policy);
CustodyFactory custody_factory(std::string data_folder, CustodyPolicy policy, CustodyPlaces places);

// Whether a TPM answers, through the TPM settings of the environment; measured anew at each call.
bool tpm_available();

// Waits between two attempts of a TPM operation.
using TpmRetryPause = std::function<void(std::chrono::milliseconds)>;

// The provider that wraps with the persisted TPM key of this name (kind Tpm). Every wrap and unwrap
// of the process runs alone under one lock and makes up to three attempts, `pause` (default:
// sleeping) waiting 100 ms between them.
std::unique_ptr<CustodyProvider> make_tpm_custody(std::string_view key_name,
                                                  std::unique_ptr<platform::TpmKeyWrapper> tpm,
                                                  TpmRetryPause pause = {});

// Custody by the account's OS key store (kind OsStore).
std::unique_ptr<CustodyProvider> make_os_store_custody(std::unique_ptr<platform::OsKeyStore> store);

}  // namespace velmir::key_provider
