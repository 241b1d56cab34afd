/*
 * Checks the parser of the trusted KMS key list and the list built into this binary. Valid texts
 * must keep their order and the exact bytes of each kid, and one broken item must empty the whole
 * result. The last test compares the built-in list with the file the build made.
 */
#include "engine/trusted_kms_keys.hpp"
#include "state/trusted_kms_key_list.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace velmir::engine {
namespace {

// 2 + 128 hex digits are 65 bytes: the 04 that marks an uncompressed point, then two coordinates
// of 32 bytes.
const std::string kPoint = "04" + std::string(128, 'a');
// Different bytes in each half, 0x11 then 0xFF, in upper case, so that a mix-up of position or
// case shows.
const std::string kOtherPoint = "04" + std::string(64, '1') + std::string(64, 'F');

TEST(TrustedKmsKeys, ParsesEveryItemInOrderAnyHexCase) {
    const auto keys = parse_trusted_kms_key_list("kms-1:" + kPoint + ",kms-2:" + kOtherPoint);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].kid, "kms-1");
    EXPECT_EQ(keys[0].public_key[0], 0x04);
    EXPECT_EQ(keys[0].public_key[64], 0xAA);
    EXPECT_EQ(keys[1].kid, "kms-2");
    EXPECT_EQ(keys[1].public_key[1], 0x11);
    EXPECT_EQ(keys[1].public_key[64], 0xFF);
}

TEST(TrustedKmsKeys, KidsMayHoldAnyPrintableByteAndAColonAfterTheFirstBelongsToTheHex) {
    const auto longest = parse_trusted_kms_key_list(std::string(64, '~') + ":" + kPoint);
    ASSERT_EQ(longest.size(), 1u);
    EXPECT_EQ(longest[0].kid.size(), 64u);
    // The kid ends at the first colon, so the key text here is "b:04aa...", which is not hex.
    EXPECT_TRUE(parse_trusted_kms_key_list("a:b:" + kPoint).empty());
}

TEST(TrustedKmsKeys, KidsDifferAsBytesDownToTheLowestPrintableOne) {
    // "k" and "K" are two kids, not a repeat, and "!" is the byte just above the space, which is
    // refused.
    const auto keys =
        parse_trusted_kms_key_list("k:" + kPoint + ",K:" + kOtherPoint + ",!:" + kPoint);
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_EQ(keys[0].kid, "k");
    EXPECT_EQ(keys[1].kid, "K");
    EXPECT_EQ(keys[2].kid, "!");
}

struct BrokenCase {
    const char* what;
    std::string text;
};

TEST(TrustedKmsKeys, AnyBrokenItemEmptiesTheWholeList) {
    // Each text breaks one rule. The last one drops the leading 0 of the point and puts a space
    // there, so the length stays 130 and only the digit is wrong.
    const BrokenCase cases[] = {
        {"empty text", ""},
        {"trailing comma", "k:" + kPoint + ","},
        {"empty item between", "k:" + kPoint + ",,j:" + kPoint},
        {"item without colon", "k:" + kPoint + ",j" + kPoint},
        {"odd hex digits", "k:" + kPoint + "a"},
        {"non-hex digit", "k:04" + std::string(127, 'a') + "g"},
        {"64-byte key", "k:04" + std::string(126, 'a')},
        {"66-byte key", "k:04" + std::string(130, 'a')},
        {"compressed 02", "k:02" + std::string(128, 'a')},
        {"compressed 03", "k:03" + std::string(128, 'a')},
        {"empty kid", ":" + kPoint},
        {"65-byte kid", std::string(65, 'k') + ":" + kPoint},
        {"kid with space", "k 1:" + kPoint},
        {"kid with control byte", "k\x7F:" + kPoint},
        {"kid with high byte", "k\xC3\xA9:" + kPoint},
        {"repeated kid", "k:" + kPoint + ",k:" + kOtherPoint},
        {"hex with a space", "k: " + kPoint.substr(1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(parse_trusted_kms_key_list(c.text).empty());
    }
}

TEST(TrustedKmsKeys, TheBuiltInListIsTheOneThisBuildWasConfiguredWith) {
    std::ifstream made(std::string(VELMIR_BINARY_DIR) + "/pki/kms-trusted-keys.txt");
    if (!made) GTEST_SKIP() << "configured with VELMIR_KMS_TRUSTED_KEYS";
    std::string text;
    // getline leaves out the line end, which would otherwise count as part of the last key's hex.
    std::getline(made, text);
    const auto built_in = parse_trusted_kms_keys();
    ASSERT_EQ(built_in.size(), 2u);
    EXPECT_EQ(built_in, parse_trusted_kms_key_list(text));
    EXPECT_EQ(built_in[0].kid, "velmir-dev-kms-1");
    EXPECT_EQ(built_in[1].kid, "velmir-dev-kms-2");
}

}  // namespace
}  // namespace velmir::engine
