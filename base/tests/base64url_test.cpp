#include "base/base64url.hpp"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace velmir {
namespace {

struct DecodeCase {
    std::string text;
    std::optional<Bytes> bytes;
};

TEST(Base64url, DecodesStrictly) {
    const DecodeCase cases[] = {
        {"", Bytes{}},
        {"A", std::nullopt},
        {"AA", Bytes{0x00}},
        {"AB", std::nullopt},  // leftover bits not zero
        {"AAA", Bytes{0x00, 0x00}},
        {"AAB", std::nullopt},
        {"AAAA", Bytes{0x00, 0x00, 0x00}},
        {"AAAAA", std::nullopt},
        {"AA==", std::nullopt},
        {"+/8A", std::nullopt},
        {"-_8A", Bytes{0xFB, 0xFF, 0x00}},
        {"_w", Bytes{0xFF}},
        {"_x", std::nullopt},
        {"AA A", std::nullopt},
        {"AA\nA", std::nullopt},
        {std::string("AA\0A", 4), std::nullopt},
        {"AAA\x80", std::nullopt},
        {"aGVsbG8", Bytes{'h', 'e', 'l', 'l', 'o'}},
        {"AAAA*AAA", std::nullopt},  // a bad character in a later group, first place
        {"AAAAAAA.AAAA", std::nullopt},
        {"AAAAA=", std::nullopt},  // and in the tail
        {"AAAAA=A", std::nullopt},
        {"AAAA_w", Bytes{0x00, 0x00, 0x00, 0xFF}},
        {"AAAA_x", std::nullopt},
        {"AAAA__8", Bytes{0x00, 0x00, 0x00, 0xFF, 0xFF}},
        {"AAAA__9", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(crypto_base64url_decode(c.text), c.bytes);
    }
}

struct EncodeCase {
    Bytes bytes;
    std::string text;
};

TEST(Base64url, EncodesWithoutPadding) {
    const EncodeCase cases[] = {
        {{}, ""},
        {{0x00}, "AA"},
        {{0x00, 0x00}, "AAA"},
        {{0x00, 0x00, 0x00}, "AAAA"},
        {{0xFB, 0xFF}, "-_8"},
        {{'h', 'e', 'l', 'l', 'o'}, "aGVsbG8"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(crypto_base64url_encode(c.bytes), c.text);
    }
}

TEST(Base64url, EveryByteStringOfEveryLengthSurvivesTheRoundTrip) {
    for (std::size_t length = 0; length < 70; ++length) {
        Bytes bytes(length);
        for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 + 11);
        const std::string text = crypto_base64url_encode(bytes);
        EXPECT_EQ(text.size(), (length * 8 + 5) / 6);
        EXPECT_EQ(crypto_base64url_decode(text), bytes) << length;
    }
}

TEST(Base64url, DecodingIntoABufferNeedsItsExactLengthAndWipesItOnFailure) {
    std::array<std::uint8_t, 2> two{0xEE, 0xEE};
    EXPECT_FALSE(crypto_base64url_decode_into("AA", two));
    EXPECT_TRUE(crypto_base64url_decode_into("AAE", two));
    EXPECT_EQ(two, (std::array<std::uint8_t, 2>{0x00, 0x01}));
    two = {0xEE, 0xEE};
    EXPECT_FALSE(crypto_base64url_decode_into("AB*", two));
    EXPECT_EQ(two, (std::array<std::uint8_t, 2>{0x00, 0x00}));
}

}  // namespace
}  // namespace velmir
