// This build has no TPM layer yet: no TPM answers, and the TPM provider refuses every wrap.
#include "key-provider/tpm_custody.hpp"

#include "key-provider/error_kinds.hpp"

namespace velmir::keys {
namespace {

class AbsentTpmCustody final : public SingleCustodyProvider {
  public:
    CustodyKind kind() const override { return CustodyKind::Tpm; }
    KeyResult<Bytes> wrap(ByteView) const override { return fail::kKeyProtector; }
    KeyResult<LockedBuffer> unwrap(ByteView) const override { return fail::kKeyProtector; }
};

}  // namespace

bool tpm_available() {
    return false;
}

std::unique_ptr<CustodyProvider> make_tpm_custody(std::string_view) {
    return std::make_unique<AbsentTpmCustody>();
}

}  // namespace velmir::keys
