// A data key that passes through the TPM library on its way in (wrap) or out (unwrap) must not
// stay behind in the library's buffers, freed or not: these tests read the whole writable memory
// of the process after each call and look for the key.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/random.hpp"
#include "base/secure_bytes.hpp"
#include "base/unique_fd.hpp"
#include "platform/tpm_key_wrapper.hpp"
#include "swtpm_instance.hpp"

namespace velmir::platform {
namespace {

using velmir::test::SwtpmInstance;
using velmir::test::TempFolder;

// The key is only ever held masked by the test, so that the test's own copy is not what the
// search finds; the wrapper sees it in the clear, in memory the test wipes after the call.
constexpr std::uint8_t kMask = 0x5A;
using Masked = std::array<std::uint8_t, 32>;

// Whether `bytes` holds the unmasked key at any position.
bool holds_key(const std::vector<std::uint8_t>& bytes, const Masked& key) {
    for (std::size_t at = 0; at + key.size() <= bytes.size(); ++at) {
        std::size_t i = 0;
        while (i < key.size() && (bytes[at + i] ^ kMask) == key[i]) ++i;
        if (i == key.size()) return true;
    }
    return false;
}

// Every resident page of every readable and writable mapping of this process (heap, freed
// chunks, stacks, library data), read through /proc/self/mem so that nothing is faulted in and
// the sanitizer's bookkeeping plays no part. Its shadow mappings (gigabytes of poison bytes)
// are left out.
bool process_memory_holds_key(const Masked& key) {
    const long page = ::sysconf(_SC_PAGESIZE);
    const UniqueFd mem(::open("/proc/self/mem", O_RDONLY | O_CLOEXEC));
    EXPECT_TRUE(mem.valid());
    std::ifstream maps("/proc/self/maps");
    std::vector<std::pair<std::uintptr_t, std::uintptr_t>> regions;
    for (std::string line; std::getline(maps, line);) {
        std::istringstream fields(line);
        std::string range, perms;
        fields >> range >> perms;
        if (perms.size() < 2 || perms[0] != 'r' || perms[1] != 'w') continue;
        const auto dash = range.find('-');
        const auto start = std::stoull(range.substr(0, dash), nullptr, 16);
        const auto end = std::stoull(range.substr(dash + 1), nullptr, 16);
        if (end - start > (1ULL << 30)) continue;
        regions.emplace_back(start, end);
    }
    std::vector<std::uint8_t> run;
    for (const auto& [start, end] : regions) {
        const std::size_t pages = (end - start) / static_cast<std::size_t>(page);
        std::vector<unsigned char> resident(pages);
        if (::mincore(reinterpret_cast<void*>(start), end - start, resident.data()) != 0) continue;
        for (std::size_t p = 0; p < pages;) {
            if ((resident[p] & 1) == 0) {
                ++p;
                continue;
            }
            std::size_t q = p;
            while (q < pages && (resident[q] & 1) != 0) ++q;
            run.resize((q - p) * static_cast<std::size_t>(page));
            const auto from = static_cast<off_t>(start + p * static_cast<std::size_t>(page));
            const ssize_t n = ::pread(mem.get(), run.data(), run.size(), from);
            if (n > 0) {
                run.resize(static_cast<std::size_t>(n));
                if (holds_key(run, key)) return true;
            }
            p = q;
        }
    }
    return false;
}

class TpmKeyResidue : public ::testing::Test {
  protected:
    std::unique_ptr<TpmKeyWrapper> wrapper() const {
        return make_tpm_key_wrapper({tpm_.tcti(), home_.path() / "keys"});
    }

    SwtpmInstance tpm_;
    TempFolder home_;
};

TEST_F(TpmKeyResidue, NoCopyOfTheKeyOutlivesWrapOrUnwrap) {
    auto tpm = wrapper();
    // The key is made in the buffer handed to the wrapper and wiped right after the call.
    std::array<std::uint8_t, 32> clear{};
    ASSERT_TRUE(fill_random(clear));
    Masked key{};
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = clear[i] ^ kMask;
    auto wrapped = tpm->wrap("Residue-Key", clear);
    ASSERT_TRUE(wrapped.ok());
    const std::vector<std::uint8_t> blob = std::move(wrapped).value();
    secure_wipe(clear.data(), clear.size());
    EXPECT_FALSE(process_memory_holds_key(key)) << "after wrap";

    std::array<std::uint8_t, 32> out{};
    ASSERT_TRUE(tpm->unwrap("Residue-Key", blob, out).ok());
    bool same = true;
    for (std::size_t i = 0; i < out.size(); ++i) same = same && (out[i] ^ kMask) == key[i];
    EXPECT_TRUE(same);
    secure_wipe(out.data(), out.size());
    EXPECT_FALSE(process_memory_holds_key(key)) << "after unwrap";

    // The probe itself finds a key that is there.
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = key[i] ^ kMask;
    EXPECT_TRUE(process_memory_holds_key(key));
    secure_wipe(out.data(), out.size());
}

}  // namespace
}  // namespace velmir::platform
