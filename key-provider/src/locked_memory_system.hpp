#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace velmir::key_provider {

// The operating-system calls behind locked memory, in one place so that tests can refuse or
// observe them and a port to another system replaces one file.
class LockedMemorySystem {
  public:
    virtual ~LockedMemorySystem() = default;

    virtual std::size_t page_size() const = 0;
    // Read-write pages, or nullptr.
    virtual void* map(std::size_t size) const = 0;
    virtual bool protect_no_access(void* address, std::size_t size) const = 0;
    virtual bool exclude_from_dumps(void* address, std::size_t size) const = 0;
    virtual bool lock(void* address, std::size_t size) const = 0;
    virtual void unlock(void* address, std::size_t size) const = 0;
    virtual void unmap(void* address, std::size_t size) const = 0;
    // The bytes this process may lock; none when it cannot be read or is unlimited.
    virtual std::optional<std::uint64_t> lock_limit() const = 0;
    virtual bool set_lock_limit(std::uint64_t bytes) const = 0;
};

// mmap, mprotect, madvise, mlock and the soft RLIMIT_MEMLOCK of this process.
const LockedMemorySystem& os_locked_memory();

}  // namespace velmir::key_provider
