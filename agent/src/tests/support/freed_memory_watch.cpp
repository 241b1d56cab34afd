#include "freed_memory_watch.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <thread>
#include <utility>

#include "base/address_sanitizer.hpp"
#include "base/base64url.hpp"

#if defined(VELMIR_ADDRESS_SANITIZER)
#include <sanitizer/allocator_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

namespace velmir::test {
namespace {

constexpr std::size_t kKeptFinds = 64;
constexpr std::size_t kTracedFinds = 3;

struct Watched {
    const std::vector<std::string>* needles = nullptr;
    const std::vector<const void*>* ignored = nullptr;
    bool traced = true;
};

// What the hook looks for, none between watches; and how many hooks are looking right now, so
// that a watch ends only once none of them can still read what it looks for.
std::atomic<const Watched*> watched{nullptr};
std::atomic<int> looking{0};
std::array<std::atomic<std::size_t>, kKeptFinds> finds{};
std::atomic<std::size_t> find_count{0};

#if defined(VELMIR_ADDRESS_SANITIZER)

// Runs on whichever thread frees, before the sanitizer takes the block back: it may not allocate.
void on_free(const volatile void* block) {
    looking.fetch_add(1);
    const Watched* now = watched.load();
    if (now != nullptr && block != nullptr && __sanitizer_get_ownership(block) != 0) {
        const void* start = const_cast<const void*>(block);
        const bool ignored =
            std::find(now->ignored->begin(), now->ignored->end(), start) != now->ignored->end();
        const std::size_t size = __sanitizer_get_allocated_size(block);
        const bool holds =
            !ignored &&
            std::any_of(now->needles->begin(), now->needles->end(), [&](const std::string& needle) {
                return ::memmem(start, size, needle.data(), needle.size()) != nullptr;
            });
        if (holds) {
            const std::size_t index = find_count.fetch_add(1);
            if (index < kKeptFinds) finds[index].store(size);
            // Where the first few were let go of: what a failing test needs to be mended.
            if (now->traced && index < kTracedFinds) __sanitizer_print_stack_trace();
        }
    }
    looking.fetch_sub(1);
}

void on_malloc(const volatile void*, std::size_t) {}

// Installed before main, while the process has one thread, as the sanitizer asks.
const bool hooked = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0;

#endif

}  // namespace

bool FreedMemoryWatch::available() noexcept {
#if defined(VELMIR_ADDRESS_SANITIZER)
    return hooked;
#else
    return false;
#endif
}

FreedMemoryWatch::FreedMemoryWatch(const std::vector<std::string>& needles,
                                   const std::vector<const void*>& ignored, Traces traces)
    : needles_(needles), ignored_(ignored) {
    if (!available()) return;
    static Watched current;
    current = Watched{&needles_, &ignored_, traces == Traces::Printed};
    find_count.store(0);
    watching_ = true;
    watched.store(&current);
}

FreedMemoryWatch::~FreedMemoryWatch() {
    stop();
}

void FreedMemoryWatch::stop() noexcept {
    if (!watching_) return;
    watching_ = false;
    watched.store(nullptr);
    while (looking.load() != 0) std::this_thread::yield();
}

std::vector<std::size_t> FreedMemoryWatch::found() const {
    const std::size_t count = std::min(find_count.load(), kKeptFinds);
    std::vector<std::size_t> sizes;
    for (std::size_t i = 0; i < count; ++i) sizes.push_back(finds[i].load());
    return sizes;
}

std::vector<std::string> text_and_its_encodings(const std::string& text) {
    std::vector<std::string> needles{text};
    for (std::size_t offset = 0; offset < 3 && offset < text.size(); ++offset) {
        // Whole groups of three bytes only: the encoding of a group depends on nothing else.
        const std::size_t whole = (text.size() - offset) / 3 * 3;
        if (whole == 0) continue;
        needles.push_back(crypto_base64url_encode(
            ByteView(reinterpret_cast<const std::uint8_t*>(text.data()) + offset, whole)));
    }
    return needles;
}

}  // namespace velmir::test
