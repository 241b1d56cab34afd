/*
 * Tests the JSON reader on its own, below the request parsing. A table of texts goes through
 * skip_value, which must accept one well-formed value and refuse broken grammar, bad UTF-8 and
 * wrongly closed nesting. A second table reads unsigned integers up to the 64-bit limit.
 */
#include "json_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace velmir::ipc_proto::detail {
namespace {

// Owns its text because the deep nesting rows are built at run time and have no literal to point
// at.
struct ValueRow {
    std::string text;
    bool valid;
};

// One value of any kind, exactly as a skipped member or the raw args would be read.
bool reads_one_value(std::string_view text) {
    JsonReader reader(text);
    std::string_view raw;
    // A refusal here is final. Success still needs the end check below, since "01" may start with
    // a readable 0.
    if (!reader.skip_value(raw)) {
        return false;
    }
    reader.skip_whitespace();
    // Comparing the pointers shows that raw is a view into the input that starts at its first
    // byte, not a copy. A row with a leading blank would therefore not fit this helper.
    return reader.at_end() && raw.data() == text.data();
}

class JsonValues : public ::testing::TestWithParam<ValueRow> {};

TEST_P(JsonValues, FollowTheGrammar) {
    EXPECT_EQ(reads_one_value(GetParam().text), GetParam().valid) << GetParam().text;
}

// Strings refuse the raw control byte 0x1F, both in a short text and inside a longer run, but
// accept 0x7F. In the deep rows the number of closers can be right and the kind wrong: 1030
// openers met by one brace and 1029 brackets must still fail.
INSTANTIATE_TEST_SUITE_P(
    Grammar, JsonValues,
    ::testing::Values(
        ValueRow{"0", true}, ValueRow{"-0", true}, ValueRow{"-12.5e+3", true},
        ValueRow{"1E-2", true}, ValueRow{"01", false}, ValueRow{"-", false}, ValueRow{"1.", false},
        ValueRow{".5", false}, ValueRow{"1e", false}, ValueRow{"+1", false},
        ValueRow{"0x10", false}, ValueRow{"true", true}, ValueRow{"tru", false},
        ValueRow{"nul", false}, ValueRow{"True", false}, ValueRow{"\"\"", true},
        ValueRow{"\"abc", false}, ValueRow{"\"a\x1F\"", false},
        ValueRow{"\"abcdefgh\x1Fijklmnopqrstuvwxyz\"", false}, ValueRow{"\"a\x7F\"", true},
        ValueRow{"\"\xC3\xA9\"", true}, ValueRow{"\"\xE2\x82\xAC\"", true},
        ValueRow{"\"\xF0\x9F\x98\x80\"", true}, ValueRow{"\"\xC0\xAF\"", false},  // overlong
        ValueRow{"\"\xE0\x80\xAF\"", false},                                      // overlong
        ValueRow{"\"\xED\xA0\x80\"", false},                                      // surrogate
        ValueRow{"\"\xF4\x90\x80\x80\"", false},                                  // above U+10FFFF
        ValueRow{"\"\xF5\x80\x80\x80\"", false}, ValueRow{"\"\x80\"", false},
        ValueRow{"\"\xC3\"", false}, ValueRow{"\"\xE2\x82\"", false}, ValueRow{"[]", true},
        ValueRow{"[1,[2,{}],{\"a\":[null]}]", true}, ValueRow{"[1,]", false},
        ValueRow{"[,1]", false}, ValueRow{"[1 2]", false}, ValueRow{"{\"a\":1,}", false},
        ValueRow{"{\"a\" 1}", false}, ValueRow{"{1:1}", false}, ValueRow{"{\"a\":1]", false},
        ValueRow{"[1}", false}, ValueRow{"[", false}, ValueRow{"{", false}, ValueRow{"", false},
        ValueRow{"[\f]", false}, ValueRow{"[ 1 ,\t2\r\n]", true},
        // Any depth, the levels past those kept in place included, each closed by its own kind.
        ValueRow{std::string(1024, '[') + std::string(1024, ']'), true},
        ValueRow{std::string(1025, '[') + std::string(1025, ']'), true},
        ValueRow{std::string(100'000, '[') + std::string(100'000, ']'), true},
        ValueRow{std::string(1030, '[') + "{\"a\":[1,{}],\"b\":2}" + std::string(1030, ']'), true},
        ValueRow{std::string(1030, '[') + "{\"a\":1]" + std::string(1030, ']'), false},
        ValueRow{std::string(1030, '[') + "1}" + std::string(1029, ']'), false},
        ValueRow{std::string(2000, '[') + std::string(1999, ']'), false},
        ValueRow{std::string(2000, '[') + std::string(2001, ']'), false}));

// Stricter than the grammar above: "-0", "1.0" and "1e1" are valid JSON numbers but are refused
// here. 18446744073709551615 is 2^64 - 1, so one more no longer fits.
TEST(JsonReader, UnsignedNumbersStopAtTheirLimits) {
    struct Row {
        std::string_view text;
        bool valid;
        std::uint64_t value;
    };
    for (const Row& row :
         {Row{"0", true, 0}, Row{"18446744073709551615", true, UINT64_MAX},
          Row{"18446744073709551616", false, 0}, Row{"99999999999999999999", false, 0},
          Row{"00", false, 0}, Row{"1.0", false, 0}, Row{"1e1", false, 0}, Row{"-0", false, 0}}) {
        JsonReader reader(row.text);
        // Starts at 7 so that the "0" row passes just when the reader really stores its result.
        std::uint64_t value = 7;
        EXPECT_EQ(reader.read_unsigned(value), row.valid) << row.text;
        if (row.valid) {
            EXPECT_EQ(value, row.value);
        }
    }
}

}  // namespace
}  // namespace velmir::ipc_proto::detail
