#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "key-provider/key_provider_error.hpp"

namespace velmir::key_provider {

// The operating-system calls behind locked memory; tests bring their own.
class LockedMemorySystem;

// Read access to a secret held in locked memory, whoever holds it.
class LockedSecret {
  public:
    virtual ~LockedSecret() = default;

    virtual std::span<const std::uint8_t> locked_secret_bytes() const = 0;
    std::size_t locked_secret_len() const { return locked_secret_bytes().size(); }
    bool locked_secret_is_empty() const { return locked_secret_len() == 0; }
    // Constant time over the secret's length; a different length is unequal without comparing.
    bool locked_secret_equal(std::span<const std::uint8_t> other) const;

  protected:
    LockedSecret() = default;
    LockedSecret(const LockedSecret&) = default;
    LockedSecret& operator=(const LockedSecret&) = default;
};

// Whole pages locked in RAM and left out of core dumps, between two no-access guard pages.
// One owner; released (wiped over its capacity, unlocked, unmapped) exactly once, at the latest
// when it is destroyed.
class LockedBuffer final : public LockedSecret {
  public:
    LockedBuffer(LockedBuffer&& other) noexcept;
    LockedBuffer& operator=(LockedBuffer&& other) noexcept;
    LockedBuffer(const LockedBuffer&) = delete;
    LockedBuffer& operator=(const LockedBuffer&) = delete;
    ~LockedBuffer() override { release(); }

    std::span<const std::uint8_t> locked_secret_bytes() const override { return {data_, length_}; }

    std::uint8_t* data() { return data_; }
    std::span<std::uint8_t> bytes() { return {data_, length_}; }
    std::size_t length() const { return length_; }
    std::size_t capacity() const { return capacity_; }
    std::size_t locked_length() const { return locked_length_; }

    // Lowers the length after an in-place operation shortened the secret; the bytes behind the
    // new length are wiped at once. Returns false, changing nothing, above the capacity.
    bool set_length(std::size_t length);

    // Wipes, unlocks and frees now; later calls do nothing.
    void release();

  private:
    friend KeyResult<LockedBuffer> alloc_locked_with(const LockedMemorySystem& system,
                                                     std::size_t size);
    LockedBuffer(const LockedMemorySystem& system, std::uint8_t* base, std::size_t page,
                 std::size_t locked_length, std::size_t capacity);

    const LockedMemorySystem* system_;
    std::uint8_t* reservation_base_;
    std::uint8_t* data_;
    std::size_t page_size_;
    std::size_t locked_length_;
    std::size_t capacity_;
    std::size_t length_;
};

// A zero-filled buffer of capacity and length `size` (a request of 0 bytes still gets one page).
// Fails with NoLockedMemory, leaving nothing allocated.
KeyResult<LockedBuffer> alloc_locked(std::size_t size);
KeyResult<LockedBuffer> alloc_locked_with(const LockedMemorySystem& system, std::size_t size);

// 32 random bytes made directly in locked memory.
KeyResult<LockedBuffer> random_locked_key();

inline void free_locked_buffer(LockedBuffer&& buffer) {
    buffer.release();
}

}  // namespace velmir::key_provider
