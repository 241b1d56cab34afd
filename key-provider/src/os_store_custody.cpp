#include "key-provider/os_store_custody.hpp"

#include "key-provider/error_kinds.hpp"

#include <cstdint>
#include <limits>

namespace velmir::keys {
namespace {

// The entropy that binds every blob of this store to this program: a fixed constant of the
// engine's own (14 ASCII bytes), the same for protecting and opening.
constexpr std::uint8_t kEntropy[14] = {'V', 'l', 'm', 'r', '-', 'o', 's',
                                       'k', 's', '-', 'e', '0', '0', '1'};

bool too_long(ByteView bytes) {
    return bytes.size() > std::numeric_limits<std::uint32_t>::max();
}

class OsStoreCustody final : public SingleCustodyProvider {
  public:
    explicit OsStoreCustody(std::unique_ptr<platform::OsKeyStore> store)
        : store_(std::move(store)) {}

    CustodyKind kind() const override { return CustodyKind::OsStore; }

    KeyResult<Bytes> wrap(ByteView key) const override {
        if (too_long(key)) return fail::kKeyProtector;
        auto blob = store_->protect(key, kEntropy);
        if (!blob) return fail::kKeyProtector;
        return std::move(*blob);
    }

    KeyResult<LockedBuffer> unwrap(ByteView wrapped) const override {
        if (wrapped.empty() || too_long(wrapped)) return fail::kKeyProtector;
        auto key = alloc_locked(kDataKeySize);
        if (!key) return key.error();
        // The store refuses a result larger than the room it is given, so only a short key is
        // left to refuse here; the buffer is wiped when it goes.
        const auto length = store_->unprotect(wrapped, kEntropy, key.value().bytes());
        if (!length || *length != kDataKeySize) return fail::kKeyProtector;
        return key;
    }

  private:
    std::unique_ptr<platform::OsKeyStore> store_;
};

}  // namespace

std::unique_ptr<CustodyProvider> make_os_store_custody(
    std::unique_ptr<platform::OsKeyStore> store) {
    return std::make_unique<OsStoreCustody>(std::move(store));
}

}  // namespace velmir::keys
