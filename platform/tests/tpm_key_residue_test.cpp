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
#include "memory_scan.hpp"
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

bool process_memory_holds_key(const Masked& key) {
    return test::process_memory_holds(key, kMask);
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
