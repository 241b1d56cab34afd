// The popup's placement and the checks of what its page sends.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "assist/assist_command.hpp"
#include "assist/popup_place.hpp"
#include "assist/view_board.hpp"
#include "commands/assist.hpp"

namespace velmir::agent::assist {
namespace {

// Left, top, right and bottom edges, unlike PopupBox, which holds x, y, width and height.
constexpr desktop::ScreenRect kWork{0, 0, 1920, 1040};

TEST(PopupPlace, SizesScaleWithTheMonitor) {
    // The logical sizes are 320 by 392 for the picker and 216 by 44 for the shield: 320 * 1.5 =
    // 480 and 392 * 1.5 = 588, while 216 * 1.25 = 270 and 44 * 1.25 = 55.
    EXPECT_EQ(popup_size(ViewKind::Picker, 1.5), (PopupBox{0, 0, 480, 588}));
    EXPECT_EQ(popup_size(ViewKind::Shield, 1.25), (PopupBox{0, 0, 270, 55}));
    // A scale that is not a number was never read: the popup keeps its logical size rather than
    // vanishing.
    EXPECT_EQ(popup_size(ViewKind::Shield, std::numeric_limits<double>::quiet_NaN()),
              popup_size(ViewKind::Shield, 1.0));
}

TEST(PopupPlace, StaysBesideTheSelectionInsideTheWorkArea) {
    struct Case {
        const char* name;
        desktop::ScreenRect anchor;
        PopupBox expected;
    };
    const PopupBox shield = popup_size(ViewKind::Shield, 1.0);
    // In the first case x is 380 - 216 / 2 = 272 and y is 218 plus a gap of 8. In the second,
    // below would end at 1018 + 8 + 44 = 1070, past 1040, so the box goes above: 1000 - 8 - 44 =
    // 948. In the last two, x would be 1807 and -98 and is pulled to 1920 - 216 = 1704 and to 0.
    const Case cases[] = {
        {"below, centred on the right edge", {300, 200, 380, 218}, {272, 226, 216, 44}},
        {"above near the bottom", {300, 1000, 380, 1018}, {272, 948, 216, 44}},
        {"pulled left at the right edge", {1800, 200, 1915, 218}, {1704, 226, 216, 44}},
        {"pulled right at the left edge", {0, 200, 10, 218}, {0, 226, 216, 44}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(place_by_anchor(shield, c.anchor, kWork), c.expected) << c.name;
    // No room above either: pushed up into the work area.
    EXPECT_EQ(place_by_anchor(popup_size(ViewKind::Picker, 1.0), {300, 100, 380, 1030},
                              {0, 0, 1920, 1040}),
              (PopupBox{220, 648, 320, 392}));
    // A dragged box is only pushed back inside the work area, with no anchor involved.
    EXPECT_EQ(keep_dragged(shield, 1900, -40, kWork), (PopupBox{1704, 0, 216, 44}));
}

TEST(PopupCommands, SeqIsDecimalTextElseReturnsAtOnce) {
    struct Case {
        std::optional<std::string> seq;
        std::uint64_t expected;
    };
    // One leading plus is allowed, but no blank, minus or trailing character. 18446744073709551616
    // is 2 to the 64th, one more than 64 bits hold, and is refused rather than wrapped to 0.
    const Case cases[] = {
        {std::nullopt, ViewBoard::kNoVersion},
        {"", ViewBoard::kNoVersion},
        {"abc", ViewBoard::kNoVersion},
        {"-1", ViewBoard::kNoVersion},
        {"+", ViewBoard::kNoVersion},
        {"18446744073709551616", ViewBoard::kNoVersion},
        {"5x", ViewBoard::kNoVersion},
        {" 5", ViewBoard::kNoVersion},
        {"5", 5},
        {"+5", 5},
        {"18446744073709551614", 18446744073709551614ULL},
    };
    for (const Case& c : cases)
        EXPECT_EQ(commands::read_view_seq(c.seq), c.expected) << c.seq.value_or("<absent>");
}

TEST(PopupCommands, OnlyTheTablesActions) {
    EXPECT_EQ(popup_action("menu_back"), AssistCommandKind::MenuBack);
    EXPECT_EQ(popup_action("drag"), AssistCommandKind::Drag);
    // Names must match exactly, including letter case, the underscore and the absence of a
    // trailing blank.
    for (const char* refused : {"Open", "menu-back", "prefs_changed", "", "open "})
        EXPECT_FALSE(popup_action(refused)) << refused;
}

}  // namespace
}  // namespace velmir::agent::assist
