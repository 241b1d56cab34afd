/*
 * Checks the text form of a Uuid both ways: text() writes 36 characters with lowercase digits, and
 * parse_uuid reads that shape back or names the fault it met. Capitals are a choice of the reader
 * alone, made with HexCase::either, and do not survive into the written form. The refusal table
 * also fixes which fault is named when a text has several.
 */
#include "base/uuid.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velmir {
namespace {

constexpr std::string_view kText = "00010203-0405-0607-0809-0a0b0c0d0e0f";
// Each byte equals its own index, so a swapped or skipped byte shows in the text.
const Uuid kBytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

TEST(UuidText, WritesAndReadsOnlyTheLowercaseForm) {
    EXPECT_EQ(kBytes.text(), kText);
    const auto read = parse_uuid(kText);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, kBytes);
    EXPECT_EQ(parse_uuid("0f0e0d0c-0b0a-4998-8877-665544332211")->text(),
              "0f0e0d0c-0b0a-4998-8877-665544332211");
}

struct Refused {
    std::string text;
    UuidTextError error;
};

// Length is judged first, then the characters from left to right. In "0001020-30405-..." the dash
// at index 7 stands where a digit belongs, so the answer is not_hex_digit although index 8 lacks
// its dash; in "0f0e0d0c0-b0a-..." index 8 is the first fault, so it is misplaced_dash.
TEST(UuidText, RefusesEveryOtherShapeWithItsFirstFault) {
    using enum UuidTextError;
    // The text with a NUL gives its length of 36 explicitly; cut at the NUL it would have 7
    // characters and be refused for its length instead.
    const Refused cases[] = {
        {"", wrong_length},
        {"00010203-0405-0607-0809-0a0b0c0d0e0", wrong_length},
        {"00010203-0405-0607-0809-0a0b0c0d0e0f0", wrong_length},
        {"0f0e0d0c-0b0a-4998-8877-66554433221", wrong_length},
        {"0f0e0d0c-0b0a-4998-8877-6655443322111", wrong_length},
        {"000102030405060708090a0b0c0d0e0f", wrong_length},
        {"{00010203-0405-0607-0809-0a0b0c0d0e0f}", wrong_length},
        {"urn:uuid:00010203-0405-0607-0809-0a0b0c0d0e0f", wrong_length},
        {" 00010203-0405-0607-0809-0a0b0c0d0e0f", wrong_length},
        {"00010203-0405-0607-0809-0a0b0c0d0e0f\n", wrong_length},
        {"00010203x0405-0607-0809-0a0b0c0d0e0f", misplaced_dash},
        {"0001020-30405-0607-0809-0a0b0c0d0e0f", not_hex_digit},
        {"0f0e0d0c0-b0a-4998-8877-665544332211", misplaced_dash},
        {"00010203-0405-0607-0809_0a0b0c0d0e0f", misplaced_dash},
        {"00010203-0405-0607-0809-0a0b0c0d0e-f", not_hex_digit},
        {"0001020g-0405-0607-0809-0a0b0c0d0e0f", not_hex_digit},
        {"0f0e0d0c-0b0a-4998-8877-66554433221g", not_hex_digit},
        {"00010203-0405-0607-0809-0A0B0C0D0E0F", not_hex_digit},
        {"0F0E0D0C-0B0A-4998-8877-665544332211", not_hex_digit},
        {"+0010203-0405-0607-0809-0a0b0c0d0e0f", not_hex_digit},
        {std::string("0001020\0-0405-0607-0809-0a0b0c0d0e0f", 36), not_hex_digit},
        {"0001020\xC3-0405-0607-0809-0a0b0c0d0e0f", not_hex_digit},
    };
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.text);
        const auto read = parse_uuid(c.text);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error(), c.error);
    }
}

TEST(UuidText, ReadsCapitalDigitsOnlyWhenAskedToAndWritesThemLowercase) {
    const std::string capitals = "5A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D";
    EXPECT_EQ(parse_uuid(capitals), UuidTextError::not_hex_digit);
    const auto read = parse_uuid(capitals, HexCase::either);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->text(), "5a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
    EXPECT_EQ(parse_uuid("5a1B2c3D-4e5f-4a6b-8c7d-9e0f1a2b3c4d", HexCase::either)->text(),
              "5a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
    // Either case is still hexadecimal, in its place.
    EXPECT_EQ(parse_uuid("5G1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D", HexCase::either),
              UuidTextError::not_hex_digit);
    // Moving the first dash to the end keeps the length at 36, so the fault is the 4 found at
    // index 8.
    EXPECT_EQ(parse_uuid("5A1B2C3D4E5F-4A6B-8C7D-9E0F1A2B3C4D-", HexCase::either),
              UuidTextError::misplaced_dash);
    EXPECT_EQ(parse_uuid("5A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4", HexCase::either),
              UuidTextError::wrong_length);
}

TEST(UuidText, EveryByteValueSurvivesTheRoundTrip) {
    // Each pass fills the 16 bytes with the next 16 values, 0 to 15, then 16 to 31, up to 240 to
    // 255, so the sixteen ids together hold every byte value once.
    for (unsigned first = 0; first < 256; first += 16) {
        Uuid id;
        for (std::size_t i = 0; i < id.bytes.size(); ++i) {
            id.bytes[i] = static_cast<std::uint8_t>(first + i);
        }
        const std::string text = id.text();
        ASSERT_EQ(text.size(), kUuidTextLength);
        const auto read = parse_uuid(text);
        ASSERT_TRUE(read) << text;
        EXPECT_EQ(*read, id) << text;
    }
}

}  // namespace
}  // namespace velmir
