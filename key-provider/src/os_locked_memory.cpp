#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "locked_memory_system.hpp"

namespace velmir::key_provider {
namespace {

class OsLockedMemory final : public LockedMemorySystem {
  public:
    std::size_t page_size() const override {
        const long page = sysconf(_SC_PAGESIZE);
        return page > 0 ? static_cast<std::size_t>(page) : 4096;
    }
    void* map(std::size_t size) const override {
        void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return p == MAP_FAILED ? nullptr : p;
    }
    bool protect_no_access(void* address, std::size_t size) const override {
        return mprotect(address, size, PROT_NONE) == 0;
    }
    bool exclude_from_dumps(void* address, std::size_t size) const override {
        return madvise(address, size, MADV_DONTDUMP) == 0;
    }
    // Straight to the kernel: sanitizer runtimes replace the mlock wrappers with no-ops, and the
    // tests must see the pages really locked.
    bool lock(void* address, std::size_t size) const override {
        return syscall(SYS_mlock, address, size) == 0;
    }
    void unlock(void* address, std::size_t size) const override {
        syscall(SYS_munlock, address, size);
    }
    void unmap(void* address, std::size_t size) const override { munmap(address, size); }
    std::optional<std::uint64_t> lock_limit() const override {
        rlimit limit{};
        if (getrlimit(RLIMIT_MEMLOCK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
            return std::nullopt;
        }
        return static_cast<std::uint64_t>(limit.rlim_cur);
    }
    bool set_lock_limit(std::uint64_t bytes) const override {
        rlimit limit{};
        if (getrlimit(RLIMIT_MEMLOCK, &limit) != 0) return false;
        limit.rlim_cur = static_cast<rlim_t>(bytes);
        return setrlimit(RLIMIT_MEMLOCK, &limit) == 0;
    }
};

}  // namespace

const LockedMemorySystem& os_locked_memory() {
    static const OsLockedMemory system;
    return system;
}

}  // namespace velmir::key_provider
