/*
 * Checks the UTF-8 helpers on literal byte strings: validity, the extent of the sequence at the
 * start of a text, the replacement of broken input, and code points read and written. The tables
 * for sequences and for lossy text go together, since each broken span measured in the one becomes
 * a single replacement character in the other.
 */
#include "base/utf8.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <ios>
#include <string>
#include <string_view>

#include "base/secure_bytes.hpp"

namespace velmir {
namespace {

TEST(Utf8, OnlyWellFormedSequencesPass) {
    // C0 AF and E0 80 AF are overlong forms of the slash, ED A0 80 would be the surrogate U+D800,
    // F4 90 80 80 would be U+110000, just past the last code point, and F8 starts no sequence.
    const struct {
        std::string text;
        bool valid;
    } cases[] = {
        {"", true},
        {"plain", true},
        {"\xC3\xA9", true},
        {"\xE2\x82\xAC", true},
        {"\xF0\x9F\x98\x80", true},
        {"\xF4\x8F\xBF\xBF", true},
        {"\xC3", false},
        {"\xC0\xAF", false},
        {"\xE0\x80\xAF", false},
        {"\xED\xA0\x80", false},
        {"\xF4\x90\x80\x80", false},
        {"\xF8\x88\x80\x80\x80", false},
        {"\x80", false},
        {"a\xE2\x82", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid_utf8(c.text), c.valid) << ::testing::PrintToString(c.text);
    }
}

// A broken start still has a length of at least 1, so a reader stepping by it moves on. E2 82
// before z gives 2, as both bytes could begin a three-byte sequence; E0 80 80 gives 1, as 80 may
// not follow E0.
TEST(Utf8, ABrokenSequenceSpansItsLongestWellFormedStart) {
    const struct {
        std::string text;
        std::size_t length;
        bool well_formed;
    } cases[] = {
        {"a\x80", 1, true},          {"\xC3\xA9z", 2, true},     {"\xF0\x9F\x98\x80", 4, true},
        {"\x80", 1, false},          {"\xC1\xBF", 1, false},     {"\xF5\x80\x80\x80", 1, false},
        {"\xE0\x80\x80", 1, false},  {"\xED\xA0\x80", 1, false}, {"\xF4\x90\x80\x80", 1, false},
        {"\xC3", 1, false},          {"\xE2\x82", 2, false},     {"\xE2\x82z", 2, false},
        {"\xF0\x9F\x98 ", 3, false}, {"\xF0\x9F\x98", 3, false},
    };
    for (const auto& c : cases) {
        const Utf8Sequence sequence = utf8_sequence_at(c.text);
        EXPECT_EQ(sequence.length, c.length) << ::testing::PrintToString(c.text);
        EXPECT_EQ(sequence.well_formed, c.well_formed) << ::testing::PrintToString(c.text);
    }
}

TEST(Utf8, LossyTextReplacesEachBrokenSequenceOnce) {
    // EF BF BD is U+FFFD. ED A0 80 becomes three of them, since A0 may not follow ED and then A0
    // and 80 are stray bytes, while F0 9F 98 is one unfinished sequence and becomes one.
    const struct {
        std::string bytes;
        std::string text;
    } cases[] = {
        {"", ""},
        {"plain \xC3\xA9", "plain \xC3\xA9"},
        {"a\x80"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"\xE2\x82z", "\xEF\xBF\xBDz"},
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xF0\x9F\x98", "\xEF\xBF\xBD"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8_lossy(c.bytes), c.text) << ::testing::PrintToString(c.bytes);
        const auto secret = utf8_lossy<SecureString>(c.bytes);
        EXPECT_EQ(std::string_view(secret), c.text) << ::testing::PrintToString(c.bytes);
    }
}

TEST(Utf8, CodePointsOfEachSequenceLength) {
    EXPECT_EQ(code_point_of("A"), U'A');
    // C3 carries the bits 00011 and A9 the bits 101001, which join to 0xE9.
    EXPECT_EQ(code_point_of("\xC3\xA9"), U'\u00E9');
    EXPECT_EQ(code_point_of("\xE2\x80\x8B"), U'\u200B');
    EXPECT_EQ(code_point_of("\xF0\x9F\x98\x80"), U'\U0001F600');
}

// Each code point at the edges of every sequence length is written as the one well-formed
// sequence that reads back as itself.
TEST(Utf8, AppendedCodePointsReadBackAsThemselves) {
    struct Row {
        char32_t code;
        std::string_view bytes;
    };
    // The rows stop at U+D7FF and resume at U+E000 because the surrogates between them have no
    // UTF-8 form.
    for (const Row& row :
         {Row{0x00, std::string_view("\0", 1)}, Row{0x7F, "\x7F"}, Row{0x80, "\xC2\x80"},
          Row{0x7FF, "\xDF\xBF"}, Row{0x800, "\xE0\xA0\x80"}, Row{0xD7FF, "\xED\x9F\xBF"},
          Row{0xE000, "\xEE\x80\x80"}, Row{0xFFFF, "\xEF\xBF\xBF"},
          Row{0x10000, "\xF0\x90\x80\x80"}, Row{0x10FFFF, "\xF4\x8F\xBF\xBF"}}) {
        // The leading letter shows that append_utf8 keeps what the text already holds.
        std::string text = "a";
        append_utf8(text, row.code);
        EXPECT_EQ(text.substr(1), row.bytes) << std::hex << static_cast<std::uint32_t>(row.code);
        const Utf8Sequence sequence = utf8_sequence_at(std::string_view(text).substr(1));
        EXPECT_TRUE(sequence.well_formed);
        EXPECT_EQ(sequence.length, row.bytes.size());
        EXPECT_EQ(code_point_of(row.bytes), row.code);
    }
}

}  // namespace
}  // namespace velmir
