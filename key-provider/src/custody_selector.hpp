#pragma once
// The policy selector behind make_custody_provider, built from its parts so that each rule of
// the policy can be exercised with providers of a test's own.

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "key-provider/custody.hpp"

namespace velmir::key_provider {

class CustodySelector final : public CustodyProvider {
  public:
    // Whether a TPM answers now.
    using TpmProbe = std::function<bool()>;

    // What every selector of one factory shares, made once: the two custodies, the policy and
    // the question to ask the TPM. None of it changes while the engine runs; only the answer to
    // the question does, and that is each selector's own.
    struct Parts {
        std::unique_ptr<CustodyProvider> tpm;
        std::unique_ptr<CustodyProvider> os_store;
        CustodyPolicy policy;
        TpmProbe tpm_probe;
    };

    // The probe runs at most once, when a seal or kind() first needs the answer: opening a blob
    // never waits for it. The answer is then kept for the selector's life, and the next selector
    // asks again.
    CustodySelector(std::unique_ptr<CustodyProvider> tpm, std::unique_ptr<CustodyProvider> os_store,
                    CustodyPolicy policy, TpmProbe tpm_probe);
    explicit CustodySelector(std::shared_ptr<const Parts> parts);

    // The kind a new seal would use under the policy.
    CustodyKind kind() const override;
    // A selector only seals and unseals; direct wraps are refused.
    KeyResult<Bytes> wrap(ByteView key) const override;
    KeyResult<LockedBuffer> unwrap(ByteView wrapped) const override;
    bool accepts(CustodyKind kind) const override;
    KeyResult<SealedKey> seal(ByteView key) const override;
    KeyResult<LockedBuffer> unseal(CustodyKind kind, ByteView wrapped) const override;

  private:
    bool tpm_flag() const;

    std::shared_ptr<const Parts> parts_;
    mutable std::once_flag measured_;
    mutable bool tpm_available_ = false;
};

// The parts of every selector for a data folder, its policy and the custody places.
std::shared_ptr<const CustodySelector::Parts> custody_selector_parts(const std::string& data_folder,
                                                                     CustodyPolicy policy,
                                                                     const CustodyPlaces& places);

// The name of the persisted TPM key for a data folder: one name for the default folder, another
// for every other folder.
std::string tpm_key_name_for(const std::string& data_folder);

// Whether two paths name the same folder: separators repeated or trailing and "." components
// after the first do not count; components are compared exactly.
bool same_folder_path(const std::string& a, const std::string& b);

}  // namespace velmir::key_provider
