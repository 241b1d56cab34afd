/*
 * Tests buffers whose data pages are locked in memory, kept out of dumps and enclosed by two
 * inaccessible guard pages. Some tests use the real system and inspect the mappings in
 * /proc/self/smaps or fault on a guard. The others pass a ScriptedSystem to alloc_locked_with,
 * which can refuse a chosen step, counts the calls and keeps a copy of the data pages as they were
 * at unmapping. That object must outlive each buffer made from it, since releasing the buffer
 * calls back into it.
 */
#include "key-provider/locked_buffer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "locked_memory_system.hpp"

namespace velmir::key_provider {
namespace {

const std::size_t kPage = os_locked_memory().page_size();

bool all_zero(std::span<const std::uint8_t> bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

// Real pages underneath; locking scripted, and the data pages copied out just before unmapping.
class ScriptedSystem final : public LockedMemorySystem {
  public:
    // Number of the first lock call, counted from 1, that may succeed; with 4, calls 1 to 3 are
    // refused.
    int lock_successes_from_call = 1;  // 0: never
    // An empty value plays a system whose limit cannot be read.
    std::optional<std::uint64_t> limit = 1 << 20;
    bool limit_settable = true;
    int protect_fails_at_call = 0;  // 0: never
    bool dumps_excludable = true;

    int protect_calls = 0;
    int lock_calls = 0;
    // Only accepted values are recorded, in call order.
    std::vector<std::uint64_t> limits_set;
    int maps = 0;
    int unmaps = 0;
    std::vector<std::uint8_t> data_at_unmap;

    std::size_t page_size() const override { return kPage; }
    void* map(std::size_t size) const override {
        ++self().maps;
        return os().map(size);
    }
    bool protect_no_access(void* a, std::size_t s) const override {
        // The counter is at least 1 when compared, so 0 never matches. On the chosen call the real
        // protection is skipped and failure is reported.
        return ++self().protect_calls != protect_fails_at_call && os().protect_no_access(a, s);
    }
    bool exclude_from_dumps(void* a, std::size_t s) const override {
        return dumps_excludable && os().exclude_from_dumps(a, s);
    }
    bool lock(void* a, std::size_t s) const override {
        const int call = ++self().lock_calls;
        // A call the script lets through still has to succeed on the real system, so these tests
        // need a process that may lock a few pages.
        return lock_successes_from_call != 0 && call >= lock_successes_from_call && os().lock(a, s);
    }
    void unlock(void* a, std::size_t s) const override { os().unlock(a, s); }
    void unmap(void* a, std::size_t s) const override {
        ++self().unmaps;
        // The mapping is one guard page, the data pages, then one guard page. Copying must skip
        // both guards, as reading them would fault, and must happen before the real unmap. For a
        // 64-byte buffer the size is three pages and one is copied.
        const auto* data = static_cast<const std::uint8_t*>(a) + kPage;
        self().data_at_unmap.assign(data, data + (s - 2 * kPage));
        os().unmap(a, s);
    }
    std::optional<std::uint64_t> lock_limit() const override { return limit; }
    bool set_lock_limit(std::uint64_t bytes) const override {
        if (!limit_settable) return false;
        self().limits_set.push_back(bytes);
        // Storing the new limit makes the next lock_limit() call return it, so successive growth
        // steps add up.
        self().limit = bytes;
        return true;
    }

  private:
    static const LockedMemorySystem& os() { return os_locked_memory(); }
    // The interface declares its methods const, yet the script has to record calls. The cast is
    // valid only while the object itself is not declared const, as in each test here.
    ScriptedSystem& self() const { return const_cast<ScriptedSystem&>(*this); }
};

struct SizeCase {
    std::size_t size;
    std::size_t locked_pages;
};

TEST(LockedBuffer, LocksWholePagesForTheRequestedSize) {
    // Even a size of 0 takes one locked page, and one byte over a page takes a second. Capacity
    // and length stay at the requested size, not the rounded one.
    const SizeCase cases[] = {{0, 1}, {1, 1}, {32, 1}, {kPage, 1}, {kPage + 1, 2}, {3 * kPage, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        auto buffer = alloc_locked(c.size);
        ASSERT_TRUE(buffer);
        EXPECT_EQ(buffer.value().locked_length(), c.locked_pages * kPage);
        EXPECT_EQ(buffer.value().capacity(), c.size);
        EXPECT_EQ(buffer.value().length(), c.size);
        EXPECT_EQ(buffer.value().locked_secret_is_empty(), c.size == 0);
        EXPECT_TRUE(all_zero(buffer.value().locked_secret_bytes()));
    }
}

struct Mapping {
    std::string perms;
    std::string flags;
};

// The smaps entry holding `address`: its permissions and VmFlags.
Mapping mapping_of(const void* address) {
    const auto target = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    Mapping found;
    while (std::getline(smaps, line)) {
        std::uintptr_t from = 0;
        std::uintptr_t to = 0;
        char dash = 0;
        std::istringstream head(line);
        // A header line starts with two hex addresses joined by a dash. The field lines under it
        // do not parse this way, so `inside` keeps its value until the next header.
        if (head >> std::hex >> from >> dash >> to && dash == '-') {
            // The end address is exclusive: an address equal to it belongs to the next mapping,
            // which matters for the trailing guard.
            inside = from <= target && target < to;
            if (inside) head >> found.perms;
        } else if (inside && line.rfind("VmFlags:", 0) == 0) {
            found.flags = line;
            return found;
        }
    }
    return found;
}

TEST(LockedBuffer, DataIsLockedAndLeftOutOfDumpsBetweenNoAccessGuards) {
    auto buffer = alloc_locked(100);
    ASSERT_TRUE(buffer);
    const std::uint8_t* data = buffer.value().data();
    const Mapping inner = mapping_of(data);
    EXPECT_EQ(inner.perms.substr(0, 3), "rw-");
    // In VmFlags, lo marks locked pages and dd marks pages left out of core dumps.
    EXPECT_NE(inner.flags.find(" lo"), std::string::npos) << inner.flags;
    EXPECT_NE(inner.flags.find(" dd"), std::string::npos) << inner.flags;
    EXPECT_EQ(mapping_of(data - 1).perms.substr(0, 3), "---");
    EXPECT_EQ(mapping_of(data + buffer.value().locked_length()).perms.substr(0, 3), "---");
}

TEST(LockedBufferDeathTest, WritingPastEitherEndHitsAGuardPage) {
    // The threadsafe style runs the binary again for the child process instead of continuing from
    // a plain fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The write goes to locked_length() and not to index 10, because the rest of the data page
    // after the ten bytes is still writable. The volatile pointer keeps the compiler from dropping
    // the store.
    EXPECT_DEATH(
        {
            auto buffer = alloc_locked(10);
            volatile std::uint8_t* data = buffer.value().data();
            data[buffer.value().locked_length()] = 1;
        },
        "");
    EXPECT_DEATH(
        {
            auto buffer = alloc_locked(10);
            volatile std::uint8_t* data = buffer.value().data();
            *(data - 1) = 1;
        },
        "");
}

TEST(LockedBuffer, ReleaseWipesTheWholeCapacityEvenAfterTheLengthWasLowered) {
    ScriptedSystem system;
    {
        auto buffer = alloc_locked_with(system, 64);
        ASSERT_TRUE(buffer);
        std::fill_n(buffer.value().data(), 64, std::uint8_t{0xA5});
        ASSERT_TRUE(buffer.value().set_length(16));
        EXPECT_EQ(buffer.value().locked_secret_len(), 16u);
    }
    // The buffer was released at the end of the inner scope, so the copy taken at unmapping can be
    // read now.
    EXPECT_EQ(system.unmaps, 1);
    ASSERT_EQ(system.data_at_unmap.size(), kPage);
    EXPECT_TRUE(all_zero(system.data_at_unmap));
}

TEST(LockedBuffer, LoweringTheLengthWipesTheTailAndTheLengthNeverRisesAboveCapacity) {
    auto buffer = alloc_locked(8);
    ASSERT_TRUE(buffer);
    auto& b = buffer.value();
    std::fill_n(b.data(), 8, std::uint8_t{0xFF});
    EXPECT_FALSE(b.set_length(9));
    EXPECT_EQ(b.length(), 8u);
    ASSERT_TRUE(b.set_length(3));
    // Going from 8 to 3 clears the five bytes at indexes 3 to 7; index 2 is the last one kept.
    EXPECT_TRUE(all_zero({b.data() + 3, 5}));
    EXPECT_EQ(b.data()[2], 0xFF);
}

TEST(LockedBuffer, RefusedLocksGrowTheLimitFourTimesThenFailLeavingNothingMapped) {
    ScriptedSystem system;
    system.lock_successes_from_call = 0;
    const std::uint64_t start = *system.limit;
    auto buffer = alloc_locked_with(system, kPage + 1);
    ASSERT_FALSE(buffer);
    EXPECT_EQ(buffer.error(), KeyProviderError(KeyProviderErrorKind::NoLockedMemory));
    // One first try, one retry, then one try after each of the four limit increases.
    EXPECT_EQ(system.lock_calls, 6);
    // Two data pages for kPage + 1 bytes plus 64 more. With 4096-byte pages a step is 270336
    // bytes, so the limit goes from 1048576 to 1318912 first.
    const std::uint64_t step = (2 + 64) * kPage;
    EXPECT_EQ(system.limits_set, (std::vector<std::uint64_t>{start + step, start + 2 * step,
                                                             start + 3 * step, start + 4 * step}));
    EXPECT_EQ(system.maps, system.unmaps);
}

struct GrowthCase {
    const char* name;
    int lock_successes_from_call;
    bool limit_readable;
    bool limit_settable;
    bool allocated;
    int lock_calls;
};

TEST(LockedBuffer, GrowthStopsAtTheFirstLockThatHoldsOrAtALimitThatCannotChange) {
    // Calls 1 and 2 come before any growth, so success at call 4 means two increases. Without a
    // readable or settable limit, the attempt ends after those two calls.
    const GrowthCase cases[] = {
        {"first try", 1, true, true, true, 1},
        {"retry under the mutex", 2, true, true, true, 2},
        {"after two growth steps", 4, true, true, true, 4},
        {"limit unreadable", 0, false, true, false, 2},
        {"limit not raisable", 0, true, false, false, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSystem system;
        system.lock_successes_from_call = c.lock_successes_from_call;
        if (!c.limit_readable) system.limit.reset();
        system.limit_settable = c.limit_settable;
        {
            auto buffer = alloc_locked_with(system, 1);
            EXPECT_EQ(static_cast<bool>(buffer), c.allocated);
        }
        EXPECT_EQ(system.lock_calls, c.lock_calls);
        EXPECT_EQ(system.maps, system.unmaps);
    }
}

struct FenceCase {
    const char* what;
    int protect_fails_at_call;
    bool dumps_excludable;
};

TEST(LockedBuffer, AFenceThatCannotBeSetFailsBeforeAnyLockAndLeavesNothingMapped) {
    // The leading guard is protected first and the trailing one second. Dump exclusion fails with
    // both guards in place, hence the 0.
    const FenceCase cases[] = {
        {"leading guard page", 1, true},
        {"trailing guard page", 2, true},
        {"dump exclusion", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedSystem system;
        system.protect_fails_at_call = c.protect_fails_at_call;
        system.dumps_excludable = c.dumps_excludable;
        const auto buffer = alloc_locked_with(system, 32);
        ASSERT_FALSE(buffer);
        EXPECT_EQ(buffer.error(), KeyProviderError(KeyProviderErrorKind::NoLockedMemory));
        EXPECT_EQ(system.lock_calls, 0);
        EXPECT_EQ(system.maps, 1);
        EXPECT_EQ(system.unmaps, 1);
    }
}

struct EqualCase {
    std::vector<std::uint8_t> other;
    bool equal;
};

TEST(LockedSecret, EqualOnlyForTheSameBytesOfTheSameLength) {
    auto buffer = alloc_locked(3);
    ASSERT_TRUE(buffer);
    // The temporary vector lives until the end of the full expression, so its iterator stays valid
    // during the copy.
    std::copy_n(std::vector<std::uint8_t>{1, 2, 3}.begin(), 3, buffer.value().data());
    const EqualCase cases[] = {
        {{1, 2, 3}, true}, {{1, 2}, false}, {{1, 2, 3, 0}, false}, {{1, 2, 4}, false}, {{}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.other.size());
        EXPECT_EQ(buffer.value().locked_secret_equal(c.other), c.equal);
    }
    auto empty = alloc_locked(0);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty.value().locked_secret_equal({}));
}

TEST(LockedBuffer, RandomKeysAre32FreshBytes) {
    auto a = random_locked_key();
    auto b = random_locked_key();
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);
    EXPECT_EQ(a.value().length(), 32u);
    EXPECT_FALSE(a.value().locked_secret_equal(b.value().locked_secret_bytes()));
}

TEST(LockedBuffer, AMovedBufferIsReleasedOnceByItsNewOwner) {
    ScriptedSystem system;
    {
        auto buffer = alloc_locked_with(system, 4);
        ASSERT_TRUE(buffer);
        LockedBuffer moved = std::move(buffer.value());
        EXPECT_EQ(moved.length(), 4u);
        free_locked_buffer(std::move(moved));
        // Unmapping happens inside free_locked_buffer. The check after the scope shows that
        // destroying the two moved-from objects does not unmap again.
        EXPECT_EQ(system.unmaps, 1);
    }
    EXPECT_EQ(system.unmaps, 1);
}

}  // namespace
}  // namespace velmir::key_provider
