/*
 * Holds the base64url coder to strict rules: no padding, no characters outside the alphabet, no
 * lone last character and no leftover bits that are set. Small tables fix known answers, and a
 * round trip covers the short lengths. For longer texts, two plain reference coders that work a
 * character or byte at a time supply the expected results, so that the faster coder is compared
 * with something simple enough to check by eye.
 */
#include "base/base64url.hpp"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace velmir {
namespace {

// A text and the bytes it must decode to; nullopt means it must be refused, which is not the same
// as decoding to no bytes.
struct DecodeCase {
    std::string text;
    std::optional<Bytes> bytes;
};

TEST(Base64url, DecodesStrictly) {
    // Each character carries six bits. "_w" is 63 and 48, or 111111 110000: one byte 0xFF and four
    // zero bits left over. "_x" ends in 49, leaves a set bit and is refused, since otherwise two
    // texts would decode to the same byte.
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
        // The bit count divided by six, rounded up: 1, 2 and 3 bytes give 2, 3 and 4 characters.
        EXPECT_EQ(text.size(), (length * 8 + 5) / 6);
        EXPECT_EQ(crypto_base64url_decode(text), bytes) << length;
    }
}

TEST(Base64url, DecodingIntoABufferNeedsItsExactLengthAndWipesItOnFailure) {
    std::array<std::uint8_t, 2> two{0xEE, 0xEE};
    // Valid text, but it holds one byte and the buffer has two.
    EXPECT_FALSE(crypto_base64url_decode_into("AA", two));
    // The values 0, 0 and 4 make eighteen bits: bytes 0x00 and 0x01, then two zero bits left over.
    EXPECT_TRUE(crypto_base64url_decode_into("AAE", two));
    EXPECT_EQ(two, (std::array<std::uint8_t, 2>{0x00, 0x01}));
    two = {0xEE, 0xEE};
    // Three characters suit two bytes, so it is the asterisk that fails; the filler must then have
    // become zeros.
    EXPECT_FALSE(crypto_base64url_decode_into("AB*", two));
    EXPECT_EQ(two, (std::array<std::uint8_t, 2>{0x00, 0x00}));
}

// The coder as first written, a character at a time, to hold the wide path to: whatever it reads,
// the coder must accept or refuse the same texts and give the same bytes.
std::optional<Bytes> reference_decode(std::string_view text) {
    std::uint32_t bits = 0;
    int held = 0;
    Bytes out;
    for (const char c : text) {
        const std::size_t value = kBase64urlAlphabet.find(c);
        if (value == std::string_view::npos) return std::nullopt;
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        held += 6;
        if (held >= 8) {
            held -= 8;
            out.push_back(static_cast<std::uint8_t>(bits >> held));
            // Keeps just the bits not yet written out, so that at the end a nonzero value means
            // set leftover bits.
            bits &= (1U << held) - 1;
        }
    }
    // At the end held is 0, 2, 4 or 6. Six means one character beyond a full group, too few bits
    // for a byte, as in "AAAAA".
    if (held >= 6 || bits != 0) return std::nullopt;  // a lone character, or leftover bits
    return out;
}

std::string reference_encode(const Bytes& bytes) {
    std::string text;
    std::uint32_t bits = 0;
    int held = 0;
    for (const std::uint8_t byte : bytes) {
        bits = (bits << 8) | byte;
        held += 8;
        while (held >= 6) {
            held -= 6;
            // Older bits are never cleared from the word; the mask picks out the six wanted, and
            // the rest shift off the top.
            text.push_back(kBase64urlAlphabet[(bits >> held) & 63]);
        }
    }
    // Pads the last bits with zeros on the right: after 0xFF two bits remain, and 11 becomes
    // 110000, which is 48 or "w".
    if (held > 0) text.push_back(kBase64urlAlphabet[(bits << (6 - held)) & 63]);
    return text;
}

TEST(Base64url, LongTextsCodeAsACharacterAtATime) {
    // A fixed seed makes mt19937 give the same bytes on every run, so a failure can be repeated.
    std::mt19937 draw(7);
    for (const std::size_t length : std::to_array<std::size_t>(
             {0, 1, 2, 20, 23, 24, 27, 28, 29, 31, 47, 48, 49, 95, 96, 300, 4099})) {
        Bytes bytes(length);
        for (auto& byte : bytes) byte = static_cast<std::uint8_t>(draw());
        const std::string text = reference_encode(bytes);
        SCOPED_TRACE(length);
        EXPECT_EQ(crypto_base64url_encode(bytes), text);
        EXPECT_EQ(crypto_base64url_decode(text), bytes);
    }
}

// Every byte value in every place of texts long enough for several wide steps and a tail: the
// strict rules hold wherever the fault lies.
TEST(Base64url, EveryByteInEveryPlaceIsJudgedAsACharacterAtATime) {
    std::mt19937 draw(11);
    // Texts of 4k+3, 4k+2 and 4k characters.
    for (const std::size_t length : std::to_array<std::size_t>({71, 73, 75})) {
        Bytes bytes(length);
        for (auto& byte : bytes) byte = static_cast<std::uint8_t>(draw());
        const std::string text = reference_encode(bytes);
        for (std::size_t at = 0; at < text.size(); ++at) {
            // The original byte is among the 256 values, so the unchanged text is judged as well.
            // Changes to the last character also reach the leftover-bits rule, where a character
            // from the alphabet can still be wrong.
            for (int value = 0; value < 256; ++value) {
                std::string changed = text;
                changed[at] = static_cast<char>(value);
                const auto expected = reference_decode(changed);
                const auto decoded = crypto_base64url_decode(changed);
                // Comparing the whole optional checks both the verdict and the bytes. The lengths
                // encode to 95, 98 and 100 characters, so 293 places times 256 values make 75,008
                // texts, and ASSERT stops at the first mismatch.
                ASSERT_EQ(decoded, expected) << "place " << at << " byte " << value;
            }
        }
    }
}

}  // namespace
}  // namespace velmir
