/*
 * Pins the hex helpers in both directions: bytes are written as lowercase pairs, and text is read
 * back only when it consists wholly of digit pairs. The last test joins writer and reader over all
 * 256 byte values.
 */
#include "base/hex.hpp"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>

namespace velmir {
namespace {

TEST(Hex, WritesTwoLowercaseDigitsPerByte) {
    EXPECT_EQ(to_hex({}), "");
    EXPECT_EQ(to_hex(Bytes{0x00, 0x0F, 0xA5, 0xFF}), "000fa5ff");
    std::string text = "serial=";
    append_hex(text, Bytes{0xDE, 0xAD});
    EXPECT_EQ(text, "serial=dead");
}

struct ReadCase {
    std::string text;
    std::optional<Bytes> bytes;
};

TEST(Hex, ReadsTwoDigitsOfEitherCasePerByteAndNothingElse) {
    // The last text holds a NUL and is built with its length given; otherwise it would shrink to
    // the single digit 0.
    const ReadCase cases[] = {
        {"", Bytes{}},         {"00ff", Bytes{0x00, 0xFF}}, {"A5c3", Bytes{0xA5, 0xC3}},
        {"0", std::nullopt},   {"abc", std::nullopt},       {"0x00", std::nullopt},
        {" 00", std::nullopt}, {"00 ", std::nullopt},       {"0g", std::nullopt},
        {"g0", std::nullopt},  {"+1", std::nullopt},        {std::string("0\0", 2), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(from_hex(c.text), c.bytes);
    }
}

TEST(Hex, ReadsIntoABufferOnlyWhenTheTextFillsItExactly) {
    // Two bytes need exactly four digits: two are too few, six too many, and four with an x among
    // them fail too.
    std::array<std::uint8_t, 2> two{};
    EXPECT_TRUE(from_hex_into("beEF", two));
    EXPECT_EQ(two, (std::array<std::uint8_t, 2>{0xBE, 0xEF}));
    EXPECT_FALSE(from_hex_into("be", two));
    EXPECT_FALSE(from_hex_into("beefbe", two));
    EXPECT_FALSE(from_hex_into("bexf", two));
}

TEST(Hex, EveryByteSurvivesTheRoundTrip) {
    Bytes all(256);
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(from_hex(to_hex(all)), all);
}

}  // namespace
}  // namespace velmir
