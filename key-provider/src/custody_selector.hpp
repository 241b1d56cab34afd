#pragma once
// The policy selector behind make_custody_provider, built from its parts so that each rule of
// the policy can be exercised with providers of a test's own.

#include <memory>
#include <string>

#include "key-provider/custody.hpp"

namespace velmir::key_provider {

class CustodySelector final : public CustodyProvider {
  public:
    // tpm_available is measured once by the caller; the selector never measures again.
    CustodySelector(std::unique_ptr<CustodyProvider> tpm, std::unique_ptr<CustodyProvider> os_store,
                    CustodyPolicy policy, bool tpm_available);

    // The kind a new seal would use under the policy.
    CustodyKind kind() const override;
    // A selector only seals and unseals; direct wraps are refused.
    KeyResult<Bytes> wrap(ByteView key) const override;
    KeyResult<LockedBuffer> unwrap(ByteView wrapped) const override;
    bool accepts(CustodyKind kind) const override;
    KeyResult<SealedKey> seal(ByteView key) const override;
    KeyResult<LockedBuffer> unseal(CustodyKind kind, ByteView wrapped) const override;

  private:
    std::unique_ptr<CustodyProvider> tpm_;
    std::unique_ptr<CustodyProvider> os_store_;
    CustodyPolicy policy_;
    bool tpm_available_;
};

// The name of the persisted TPM key for a data folder: one name for the default folder, another
// for every other folder.
std::string tpm_key_name_for(const std::string& data_folder);

// Whether two paths name the same folder: separators repeated or trailing and "." components
// after the first do not count; components are compared exactly.
bool same_folder_path(const std::string& a, const std::string& b);

}  // namespace velmir::key_provider
