#include <string.h>  // explicit_bzero

#include <iterator>

#include "base/secure_bytes.hpp"

namespace velmir {

// explicit_bzero is a store the compiler may not drop, and glibc's runs at memset speed: every
// decrypted chunk is wiped on release, so this is on the file path's hot loop.
void secure_wipe(void* data, std::size_t size) noexcept {
    if (data != nullptr && size > 0) explicit_bzero(data, size);
}

namespace {

// A run of markers: a forward range the vector measures before it allocates, so it allocates once
// and makes every element from a marker.
class LeftUnsetRun {
  public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = LeftUnset;
    using difference_type = std::ptrdiff_t;
    using pointer = const LeftUnset*;
    using reference = LeftUnset;

    LeftUnsetRun() = default;
    explicit LeftUnsetRun(std::size_t at) : at_(at) {}
    LeftUnset operator*() const { return {}; }
    LeftUnsetRun& operator++() {
        ++at_;
        return *this;
    }
    LeftUnsetRun operator++(int) {
        const LeftUnsetRun before = *this;
        ++at_;
        return before;
    }
    bool operator==(const LeftUnsetRun&) const = default;

  private:
    std::size_t at_ = 0;
};

}  // namespace

SecureBytes secure_bytes_to_overwrite(std::size_t size) {
    return SecureBytes(LeftUnsetRun(0), LeftUnsetRun(size));
}

}  // namespace velmir
