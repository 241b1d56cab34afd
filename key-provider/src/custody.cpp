#include "key-provider/custody.hpp"

#include "key-provider/error_kinds.hpp"

namespace velmir::keys {

std::string_view custody_kind_name(CustodyKind kind) {
    switch (kind) {
        case CustodyKind::Tpm:
            return "tpm_sealed";
        case CustodyKind::OsStore:
            return "os_store";
    }
    return {};
}

KeyResult<SealedKey> SingleCustodyProvider::seal(ByteView key) const {
    auto wrapped = wrap(key);
    if (!wrapped) return wrapped.error();
    return SealedKey{kind(), std::move(wrapped).value()};
}

KeyResult<LockedBuffer> SingleCustodyProvider::unseal(CustodyKind kind, ByteView wrapped) const {
    if (kind != this->kind()) return fail::kKeyProtector;
    return unwrap(wrapped);
}

}  // namespace velmir::keys
