/*
 * Feeds sha256_of_parts lists of text pieces and compares the digest, written as lowercase hex,
 * with the known answer for the joined message.
 */
#include "base/sha256.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "base/hex.hpp"

namespace velmir {
namespace {

// Views the text's memory without copying it, so the text must outlive the view.
ByteView bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The FIPS 180-2 answers, the message cut in different places (and with empty runs between).
TEST(Sha256, PartsHashAsTheirJoinedBytes) {
    constexpr std::string_view kAbc =
        "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    constexpr std::string_view kEmpty =
        "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    // These 56 bytes need a second 64-byte block, as padding adds at least 9: 56 + 9 = 65. The cut
    // after 55 falls at the longest message that would still fit one block.
    const std::string_view two_blocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    struct Case {
        std::vector<std::string_view> parts;
        std::string_view digest;
    };
    // No parts at all and a single empty part both stand for the empty message.
    const Case cases[] = {
        {{}, kEmpty},
        {{""}, kEmpty},
        {{"abc"}, kAbc},
        {{"a", "bc"}, kAbc},
        {{"", "ab", "", "c", ""}, kAbc},
        {{two_blocks.substr(0, 55), two_blocks.substr(55)},
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    };
    for (const Case& c : cases) {
        std::vector<ByteView> parts;
        for (const std::string_view part : c.parts) parts.push_back(bytes_of(part));
        const auto digest = sha256_of_parts(parts);
        ASSERT_TRUE(digest.has_value());
        EXPECT_EQ(to_hex(*digest), c.digest) << c.parts.size() << " parts";
    }
}

}  // namespace
}  // namespace velmir
