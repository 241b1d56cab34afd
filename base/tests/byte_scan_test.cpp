#include <gtest/gtest.h>

#include <string>

#include "base/byte_scan.hpp"

namespace velmir {
namespace {

// The byte rules written out one byte at a time, as the documentation of each scan states them.
bool printable(unsigned char b) {
    return b >= 0x21 && b <= 0x7E;
}
bool base64url(unsigned char b) {
    return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
           b == '_';
}
bool string_stop(unsigned char b) {
    return b < 0x20 || b >= 0x80 || b == '"' || b == '\\';
}
bool escape_byte(unsigned char b) {
    return b < 0x20 || b == '"' || b == '\\';
}

// Every byte value in every lane of the sixteen-byte blocks, of the 64-byte steps of the wide path
// and of the bytes after them, in texts whose other bytes pass every rule: each vector path must
// judge each byte as the rule does.
TEST(ByteScan, EveryByteInEveryLaneIsJudgedByItsRule) {
    for (const std::size_t length : {15U, 16U, 17U, 31U, 32U, 48U, 53U, 64U, 65U, 100U, 143U}) {
        for (std::size_t at = 0; at < length; ++at) {
            for (int value = 0; value < 256; ++value) {
                const auto b = static_cast<unsigned char>(value);
                std::string text(length, 'A');
                text[at] = static_cast<char>(b);
                const char* begin = text.data();
                const char* end = begin + text.size();
                SCOPED_TRACE(::testing::Message() << "length " << length << ", byte 0x" << std::hex
                                                  << value << std::dec << " at " << at);
                ASSERT_EQ(all_printable(text), printable(b));
                ASSERT_EQ(all_base64url(text), base64url(b));
                ASSERT_EQ(find_string_stop(begin, end), string_stop(b) ? begin + at : end);
                ASSERT_EQ(find_escape_byte(begin, end), escape_byte(b) ? begin + at : end);
            }
        }
    }
}

// With two stops in one block, or one in each of two blocks (or 32-byte halves), the first one is
// found; a search
// that starts after a stop finds the next.
TEST(ByteScan, FindsTheFirstStopOfSeveral) {
    for (std::size_t first = 0; first < 40; ++first) {
        for (const std::size_t gap : {1U, 5U, 15U, 16U, 17U, 23U}) {
            std::string text(64, 'x');
            text[first] = '"';
            text[first + gap] = '\x1F';
            const char* begin = text.data();
            const char* end = begin + text.size();
            EXPECT_EQ(find_string_stop(begin, end), begin + first) << first << "+" << gap;
            EXPECT_EQ(find_escape_byte(begin, end), begin + first) << first << "+" << gap;
            EXPECT_EQ(find_escape_byte(begin + first + 1, end), begin + first + gap);
            EXPECT_EQ(find_string_stop(begin + first + 1, end), begin + first + gap);
        }
    }
}

TEST(ByteScan, EmptyTextsPassAndFindNothing) {
    EXPECT_TRUE(all_printable(""));
    EXPECT_TRUE(all_base64url(""));
    const char* at = "x";
    EXPECT_EQ(find_string_stop(at, at), at);
    EXPECT_EQ(find_escape_byte(at, at), at);
}

}  // namespace
}  // namespace velmir
