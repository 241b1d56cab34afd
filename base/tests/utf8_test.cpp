#include "base/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/secure_bytes.hpp"

namespace velmir {
namespace {

TEST(Utf8, OnlyWellFormedSequencesPass) {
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
    EXPECT_EQ(code_point_of("\xC3\xA9"), U'\u00E9');
    EXPECT_EQ(code_point_of("\xE2\x80\x8B"), U'\u200B');
    EXPECT_EQ(code_point_of("\xF0\x9F\x98\x80"), U'\U0001F600');
}

}  // namespace
}  // namespace velmir
