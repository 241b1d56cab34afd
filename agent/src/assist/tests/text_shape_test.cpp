/*
 * Checks how a text is split into its blank margins and its core, and how a core is recognised as
 * a token and brought into the form that is sent. The token cases share one builder that makes a
 * valid token by default, so each case changes a single part and a refusal points at that part.
 */
#include "assist/text_shape.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velmir::agent::assist {
namespace {

const std::string k22(22, 'A');
const std::string k16(16, 'b');

// Seven fields joined by colons; the third, fourth and last have 22 characters and the sixth has
// 16.
std::string token(const std::string& prefix = "VEL", const std::string& version = "1",
                  const std::string& fifth = "xyz") {
    return prefix + ":" + version + ":" + k22 + ":" + k22 + ":" + fifth + ":" + k16 + ":" + k22;
}

TEST(BlankMargins, SplitsLeadCoreAndTrail) {
    struct Case {
        std::string text, lead, core, trail;
    };
    // Zero-width and Unicode spaces count as blank at the ends but stay untouched inside the core.
    // A text of blanks alone goes wholly into lead.
    const Case cases[] = {
        {"  Meet at 10:00 ", "  ", "Meet at 10:00", " "},
        {"\u200b\u00a0x y\n\u3000", "\u200b\u00a0", "x y", "\n\u3000"},
        {" \n\u200b ", " \n\u200b ", "", ""},
        {"", "", "", ""},
        {"plain", "", "plain", ""},
        {"a\u200bb", "", "a\u200bb", ""},
    };
    for (const Case& c : cases) {
        const BlankMargins got = split_blank_margins(c.text);
        EXPECT_EQ(got.lead, c.lead) << c.text;
        EXPECT_EQ(got.core, c.core) << c.text;
        EXPECT_EQ(got.trail, c.trail) << c.text;
    }
}

TEST(TokenShape, TellsTokensFromText) {
    struct Case {
        std::string core;
        bool token;
    };
    // The version is a decimal from 1 to 4294967295, the largest 32-bit value, without sign or
    // leading zero. The fifth field may be empty but takes no dot, and an eighth field is refused.
    const Case cases[] = {
        {token(), true},
        {token("vel"), true},
        {token("vEl", "4294967295"), true},
        {token("VEL", "1", ""), true},
        {token("VEL", "0"), false},
        {token("VEL", "01"), false},
        {token("VEL", "+1"), false},
        {token("VEL", "4294967296"), false},
        {token() + ":" + k22, false},
        {"VEL:1:" + std::string(21, 'A') + ":" + k22 + ":x:" + k16 + ":" + k22, false},
        {token("VEL", "1", "a.b"), false},
        {token("VELX"), false},
        {"VEL:", false},
        {"Meet at 10:00", false},
    };
    for (const Case& c : cases) EXPECT_EQ(token_of(c.core).has_value(), c.token) << c.core;
}

TEST(TokenShape, SendsThePrefixInCapitalsWithoutZeroWidthCharacters) {
    std::string written = token("vel");
    // Offset 10 lies inside the third field: "vel:1:" takes six bytes, so the zero-width space
    // follows four of the A's.
    written.insert(10, "\u200b");
    const auto sent = token_of(written);
    ASSERT_TRUE(sent);
    EXPECT_EQ(std::string(sent->data(), sent->size()), token("VEL"));
}

}  // namespace
}  // namespace velmir::agent::assist
