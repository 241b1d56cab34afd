#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace velmir::keys {

// Zero-fills bytes with a store the optimiser cannot remove.
void secure_wipe(void* data, std::size_t size);

inline void secure_wipe(std::span<std::uint8_t> bytes) {
    secure_wipe(bytes.data(), bytes.size());
}

// Wipes every block before it returns it to the heap, so a vector of secret bytes leaves nothing
// behind when it grows, shrinks or dies.
template <class T>
struct WipingAllocator {
    using value_type = T;

    WipingAllocator() = default;
    template <class U>
    WipingAllocator(const WipingAllocator<U>&) {}  // NOLINT: allocator rebinding is implicit

    T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
    void deallocate(T* p, std::size_t n) {
        secure_wipe(p, n * sizeof(T));
        std::allocator<T>{}.deallocate(p, n);
    }

    template <class U>
    friend bool operator==(const WipingAllocator&, const WipingAllocator<U>&) {
        return true;
    }
};

// Secret bytes on the heap (plaintexts, shared secrets, decoded secrets).
using SecureBytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

}  // namespace velmir::keys
