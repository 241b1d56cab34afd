/*
 * Checks both directions of a field format made of a four-byte big-endian length followed by that
 * many bytes. Writing accepts an empty field, while reading refuses one, along with any length
 * that exceeds the bytes left.
 */
#include "key-provider/length_prefixed.hpp"

#include <gtest/gtest.h>

#include <type_traits>

#include "key-provider/error_kinds.hpp"

namespace velmir::key_provider {
namespace {

TEST(LengthPrefixed, WritesABigEndianLengthThenTheBytes) {
    Bytes out;
    ASSERT_TRUE(push_length_prefixed(out, Bytes{0xAA, 0xBB}).ok());
    ASSERT_TRUE(push_length_prefixed(out, Bytes{}).ok());
    // Appends the four bytes of the number with no length in front, which is why the expected
    // output ends in 1, 2, 3, 4.
    push_u32_be(out, 0x01020304);
    EXPECT_EQ(out, (Bytes{0, 0, 0, 2, 0xAA, 0xBB, 0, 0, 0, 0, 1, 2, 3, 4}));
}

TEST(ReadLengthPrefixed, TakesOneNonEmptyFieldThatFitsAndMovesPastIt) {
    const struct {
        const char* name;
        Bytes input;
        std::optional<SecureBytes> field;
    } cases[] = {
        {"one byte", {0, 0, 0, 1, 7, 9}, SecureBytes{7}},
        {"empty field", {0, 0, 0, 0, 7}, std::nullopt},
        {"length past the end", {0, 0, 0, 3, 7, 8}, std::nullopt},
        {"huge length", {0xFF, 0xFF, 0xFF, 0xFF, 7}, std::nullopt},
        {"three length bytes", {0, 0, 0}, std::nullopt},
        {"nothing", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        ByteReader reader(c.input);
        auto field = read_length_prefixed(reader);
        if (c.field) {
            ASSERT_TRUE(field.ok()) << c.name;
            EXPECT_EQ(field.value(), *c.field) << c.name;
            // The length and the one-byte field take five bytes, so the next byte is the trailing
            // 9.
            EXPECT_EQ(reader.u8(), 9) << c.name;
        } else {
            ASSERT_FALSE(field.ok()) << c.name;
            EXPECT_EQ(field.error(), fail::kMalformed) << c.name;
            // A failed read moves nothing.
            EXPECT_EQ(reader.take(c.input.size()).has_value(), true) << c.name;
            // Taking the full input size succeeds only from the very start, so reaching the end
            // here shows that neither the length nor the field was consumed.
            EXPECT_TRUE(reader.at_end()) << c.name;
        }
    }
}

// The fields of an opened certificate record include its private key: the copy read out must be
// a buffer that wipes itself when it goes.
static_assert(std::is_same_v<decltype(read_length_prefixed(std::declval<ByteReader&>())),
                             KeyResult<SecureBytes>>);

}  // namespace
}  // namespace velmir::key_provider
