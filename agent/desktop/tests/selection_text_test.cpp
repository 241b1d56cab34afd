/*
 * Checks three functions over selected text and its place on screen: which mode a text calls for,
 * which of its boxes serves as the anchor, and which code points count as zero-width. Each test
 * walks its own table or list and shares no state with the others. EXPECT checks let a loop go on
 * after a failure, so one run shows every failing case.
 */
#include "desktop/selection_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace velmir::desktop {
namespace {

// The prefix matches in either case. Blanks are skipped only ahead of it, zero-width characters
// also between its letters.
TEST(SelectionText, TheModeIsDecryptOnlyForWhatStartsLikeAToken) {
    const struct {
        std::string text;
        SelectionMode mode;
    } cases[] = {
        {"VEL:1:abc", SelectionMode::Decrypt},
        {"  vEl:1:abc", SelectionMode::Decrypt},
        {"\t\n\xE3\x80\x80VEL:", SelectionMode::Decrypt},           // ideographic space
        {"VEL", SelectionMode::Encrypt},                            // the prefix cut short
        {"VEL:", SelectionMode::Decrypt},                           // exactly the prefix
        {"VE\xE2\x80\x8BL:x", SelectionMode::Decrypt},              // a zero-width space inside
        {"\xEF\xBB\xBF\xE2\x81\xA0 vel:", SelectionMode::Decrypt},  // zero-width before blanks
        {"VELX:", SelectionMode::Encrypt},                          // another letter first
        {"V EL:", SelectionMode::Encrypt},                          // a blank inside
        {"x VEL:", SelectionMode::Encrypt},
        {"\xC3\x89L:", SelectionMode::Encrypt},  // a non-ASCII capital
        {"\x80VEL:", SelectionMode::Encrypt},    // a broken sequence first
        {"", SelectionMode::Encrypt},
        {"Meet at 10:00", SelectionMode::Encrypt},
    };
    for (const auto& c : cases) {
        // The texts hold invisible and malformed bytes, so PrintToString escapes them in the
        // failure message.
        EXPECT_EQ(selection_mode_of(c.text), c.mode) << ::testing::PrintToString(c.text);
    }
}

// Boxes give x, y, width and height, anchors left, top, right and bottom: {50, 40, 8, 17} becomes
// {50, 40, 58, 57}. Low edges round down and high edges up, so x -3.5 with width 1 spans -4 to -2.
// Edges beyond 32 bits are clamped.
TEST(SelectionText, TheAnchorIsTheLastBoxThatMakesARectangle) {
    // A box with a coordinate that is not finite is passed over, and the one before it is taken.
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    const struct {
        std::vector<ExtentBox> boxes;
        std::optional<ScreenRect> anchor;
    } cases[] = {
        {{}, std::nullopt},
        // The second is empty and dropped; the first rounds outwards.
        {{{10, 20, 30.5, 10}, {50, 40, 0, 10}}, ScreenRect{10, 20, 41, 30}},
        {{{10, 20, 30, 10}, {50, 40, 8, 17}}, ScreenRect{50, 40, 58, 57}},
        {{{-3.5, -2.5, 1, 1}}, ScreenRect{-4, -3, -2, -1}},
        {{{10, 20, 30, 10}, {nan, 40, 8, 17}}, ScreenRect{10, 20, 40, 30}},
        {{{10, 20, 30, 10}, {50, inf, 8, 17}}, ScreenRect{10, 20, 40, 30}},
        {{{0, 0, 0, 0}}, std::nullopt},
        {{{5, 5, -2, 3}}, std::nullopt},
        {{{3e9, 0, 1e9, 5}}, std::nullopt},  // both edges saturate to the same value
        {{{-3e9, 0, 4e9, 5}},
         ScreenRect{std::numeric_limits<std::int32_t>::min(), 0, 1000000000, 5}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(anchor_of(c.boxes), c.anchor) << c.boxes.size() << " boxes";
    }
}

TEST(SelectionText, ZeroWidthCharactersAreExactlyTheFive) {
    for (const char32_t c : {0x200BU, 0x200CU, 0x200DU, 0x2060U, 0xFEFFU}) {
        EXPECT_TRUE(is_zero_width(c)) << static_cast<unsigned>(c);
    }
    // Apart from the plain space, these are direct neighbours of the five, so a range drawn one
    // too wide fails here.
    for (const char32_t c : {0x20U, 0x200AU, 0x200EU, 0x205FU, 0x2061U, 0xFEFEU}) {
        EXPECT_FALSE(is_zero_width(c)) << static_cast<unsigned>(c);
    }
}

}  // namespace
}  // namespace velmir::desktop
