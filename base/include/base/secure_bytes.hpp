#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <vector>

namespace velmir {

// Zero-fills bytes with a store the optimiser cannot remove.
void secure_wipe(void* data, std::size_t size) noexcept;

inline void secure_wipe(std::span<std::uint8_t> bytes) noexcept {
    secure_wipe(bytes.data(), bytes.size());
}

// An element made from this marker is left unset instead of zeroed; see
// secure_bytes_to_overwrite.
struct LeftUnset {};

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
    // Every other construction is the standard one (elements made without a value are zero).
    template <class U>
    void construct(U* p, LeftUnset) noexcept {
        ::new (static_cast<void*>(p)) U;
    }

    template <class U>
    friend bool operator==(const WipingAllocator&, const WipingAllocator<U>&) {
        return true;
    }
};

// Secret bytes on the heap (plaintexts, shared secrets, decoded secrets).
using SecureBytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;

// Secret text on the heap (session tokens, passwords, sign-in links and their one-time values).
// A text of up to 15 bytes sits inside the string object itself, which is wiped only where that
// object's own memory is (inside a container with a WipingAllocator, for instance).
using SecureString = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;

// `size` bytes that are not zeroed first, for a buffer that is written whole before anyone reads
// it (a large decryption would otherwise write every byte twice). Whoever makes one must write
// every byte, or wipe the buffer, before it leaves their hands.
SecureBytes secure_bytes_to_overwrite(std::size_t size);

}  // namespace velmir
