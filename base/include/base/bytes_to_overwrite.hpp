#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace velmir {

// The standard allocator, but elements made without a value are left unset instead of zeroed.
template <class T>
struct LeftUnsetAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = LeftUnsetAllocator<U>;
    };

    LeftUnsetAllocator() = default;
    template <class U>
    LeftUnsetAllocator(const LeftUnsetAllocator<U>&) {}  // NOLINT: allocator rebinding is implicit

    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// Bytes that are not secret and are written whole before anyone reads them (a ciphertext decoded
// or sealed into place): resize() leaves them unset, where zero-filling a megabyte first cost as
// much as writing it.
using BytesToOverwrite = std::vector<std::uint8_t, LeftUnsetAllocator<std::uint8_t>>;

}  // namespace velmir
