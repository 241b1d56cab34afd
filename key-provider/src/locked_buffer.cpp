/*
 * Allocates memory for secrets that is locked in RAM, left out of dumps and fenced by an
 * inaccessible page on either side. An allocation maps the pages, fences and locks them, and hands
 * them to a LockedBuffer only if every step worked. The buffer is their single owner: moving it
 * transfers the pages and leaves the source empty, and release() wipes, unlocks and unmaps them.
 * When locking fails, a retry path that admits one thread at a time raises the process's lock
 * limit step by step.
 */
#include "key-provider/locked_buffer.hpp"

#include <openssl/crypto.h>

#include <mutex>
#include <utility>

#include "base/bytes.hpp"
#include "base/random.hpp"
#include "base/secure_bytes.hpp"
#include "locked_memory_system.hpp"

namespace velmir::key_provider {
namespace {

// Serialises the retries that raise the process's lock limit, across every thread.
std::mutex& lock_limit_mutex() {
    static std::mutex mutex;
    return mutex;
}

constexpr int kGrowthSteps = 4;
constexpr std::uint64_t kGrowthSlackPages = 64;

// The first lock failed: try again, then raise the lock limit by this buffer's pages plus some
// slack, up to four times, stopping as soon as the limit cannot be read or raised.
bool lock_with_growth(const LockedMemorySystem& system, void* data, std::size_t length,
                      std::size_t pages) {
    // Reading the limit, adding to it and setting it must not interleave with another thread doing
    // the same, or one raise could overwrite the other.
    const std::lock_guard guard(lock_limit_mutex());
    // Another thread may have raised the limit while this one waited for the mutex.
    if (system.lock(data, length)) return true;
    for (int step = 0; step < kGrowthSteps; ++step) {
        const std::uint64_t page = system.page_size();
        const auto limit = system.lock_limit();
        if (!limit) return false;
        // With 4096-byte pages, a one-page buffer asks for (1 + 64) * 4096 = 266240 bytes more at
        // each step.
        const std::uint64_t raised = *limit + (pages + kGrowthSlackPages) * page;
        if (!system.set_lock_limit(raised)) return false;
        if (system.lock(data, length)) return true;
    }
    return false;
}

}  // namespace

bool LockedSecret::locked_secret_equal(std::span<const std::uint8_t> other) const {
    const auto mine = locked_secret_bytes();
    if (mine.size() != other.size()) return false;
    // Empty secrets may have null data pointers, so they are settled before CRYPTO_memcmp, whose
    // running time does not depend on where the bytes differ.
    if (mine.empty()) return true;
    return CRYPTO_memcmp(mine.data(), other.data(), mine.size()) == 0;
}

LockedBuffer::LockedBuffer(const LockedMemorySystem& system, std::uint8_t* base, std::size_t page,
                           std::size_t locked_length, std::size_t capacity)
    : system_(&system),
      reservation_base_(base),
      data_(base + page),
      page_size_(page),
      locked_length_(locked_length),
      capacity_(capacity),
      length_(capacity) {}

// A null reservation_base_ marks a buffer that owns nothing. The source is left in that state, so
// releasing it later does nothing.
LockedBuffer::LockedBuffer(LockedBuffer&& other) noexcept
    : LockedSecret(other),
      system_(other.system_),
      reservation_base_(std::exchange(other.reservation_base_, nullptr)),
      data_(std::exchange(other.data_, nullptr)),
      page_size_(other.page_size_),
      locked_length_(std::exchange(other.locked_length_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      length_(std::exchange(other.length_, 0)) {}

LockedBuffer& LockedBuffer::operator=(LockedBuffer&& other) noexcept {
    if (this != &other) {
        // The pages held so far must go before their pointers are overwritten; the self-assignment
        // test keeps a buffer from releasing its own contents here.
        release();
        system_ = other.system_;
        reservation_base_ = std::exchange(other.reservation_base_, nullptr);
        data_ = std::exchange(other.data_, nullptr);
        page_size_ = other.page_size_;
        locked_length_ = std::exchange(other.locked_length_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        length_ = std::exchange(other.length_, 0);
    }
    return *this;
}

bool LockedBuffer::set_length(std::size_t length) {
    if (length > capacity_) return false;
    // Bytes cut off are wiped at once, so growing again within the capacity does not bring them
    // back.
    if (length < length_) secure_wipe(data_ + length, length_ - length);
    length_ = length;
    return true;
}

void LockedBuffer::release() {
    if (reservation_base_ == nullptr) return;
    // Wiped while still locked, since unlocked pages could be swapped out with the secret in them.
    // The whole capacity is covered, whatever the current length.
    secure_wipe(data_, capacity_);
    system_->unlock(data_, locked_length_);
    system_->unmap(reservation_base_, locked_length_ + 2 * page_size_);
    reservation_base_ = nullptr;
    data_ = nullptr;
    locked_length_ = 0;
    capacity_ = 0;
    length_ = 0;
}

KeyResult<LockedBuffer> alloc_locked_with(const LockedMemorySystem& system, std::size_t size) {
    constexpr KeyProviderError kNoMemory = KeyProviderErrorKind::NoLockedMemory;
    const std::size_t page = system.page_size();
    // Rounds up without overflowing: with 4096-byte pages, 4096 bytes take one page and 4097 take
    // two. A size of zero still gets one page.
    const std::size_t pages = size == 0 ? 1 : (size - 1) / page + 1;
    // Leaves room for the two fence pages, so neither size computed below can wrap.
    if (pages > (SIZE_MAX / page) - 2) return kNoMemory;
    const std::size_t locked_length = pages * page;
    const std::size_t reservation = locked_length + 2 * page;

    auto* base = static_cast<std::uint8_t*>(system.map(reservation));
    if (base == nullptr) return kNoMemory;
    std::uint8_t* data = base + page;
    const bool fenced = system.protect_no_access(base, page) &&
                        system.protect_no_access(data + locked_length, page) &&
                        system.exclude_from_dumps(data, locked_length);
    // Nothing secret has been written yet, so on failure unmapping is enough.
    if (!fenced || !(system.lock(data, locked_length) ||
                     lock_with_growth(system, data, locked_length, pages))) {
        system.unmap(base, reservation);
        return kNoMemory;
    }
    return LockedBuffer(system, base, page, locked_length, size);
}

KeyResult<LockedBuffer> alloc_locked(std::size_t size) {
    return alloc_locked_with(os_locked_memory(), size);
}

KeyResult<LockedBuffer> random_locked_key() {
    auto key = alloc_locked(32);
    if (!key) return key;
    if (!fill_random(key.value().bytes())) {
        key.value().release();
        return KeyProviderError(CryptoError::RandomFailed);
    }
    return key;
}

}  // namespace velmir::key_provider
