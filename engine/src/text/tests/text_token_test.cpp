// The text token's reading rules, its AAD and item id, and the UUID text of ids.
#include "text/text_token.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/base64url.hpp"
#include "base/sha256.hpp"

namespace velmir::engine {
namespace {

using ipc_proto::ErrorCode;

std::string b64(std::size_t bytes, std::uint8_t fill = 0x11) {
    return crypto_base64url_encode(Bytes(bytes, fill));
}

// A well-formed token with the given fields replaced.
std::string token(std::string version = "7", std::string group = b64(16),
                  std::string user = b64(16), std::string body = b64(5),
                  std::string nonce = b64(12), std::string tag = b64(16),
                  std::string prefix = "VEL") {
    return prefix + ":" + version + ":" + group + ":" + user + ":" + body + ":" + nonce + ":" + tag;
}

TEST(TextToken, AWellFormedTokenParsesIntoItsFields) {
    const Uuid group{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    const Uuid user{};
    const TokenNonce nonce{9, 9, 9};
    const TokenTag tag{7};
    const Bytes body{'s', 'e', 'c'};
    const std::string text = format_token(4'294'967'295U, group, user, body, nonce, tag);
    auto parsed = parse_token(text);
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(parsed->gdek_version, 4'294'967'295U);
    EXPECT_EQ(parsed->group_id, group);
    EXPECT_EQ(parsed->user_id, user);
    EXPECT_EQ(Bytes(parsed->body.begin(), parsed->body.end()), body);
    EXPECT_EQ(parsed->nonce, nonce);
    EXPECT_EQ(parsed->tag, tag);

    auto empty = parse_token(token("0", b64(16), b64(16), ""));
    ASSERT_TRUE(empty.ok());  // an empty text has an empty body field
    EXPECT_TRUE(empty->body.empty());
    EXPECT_EQ(empty->gdek_version, 0u);
}

TEST(TextToken, EveryBreakOfFormIsRefused) {
    const struct {
        const char* what;
        std::string text;
        ErrorCode code;
    } cases[] = {
        {"lowercase prefix", token("7", b64(16), b64(16), b64(5), b64(12), b64(16), "vel"),
         ErrorCode::bad_token},
        {"six fields", "VEL:7:" + b64(16) + ":" + b64(16) + ":" + b64(12) + ":" + b64(16),
         ErrorCode::bad_token},
        {"eight fields", token() + ":x", ErrorCode::bad_token},
        {"leading zero", token("07"), ErrorCode::bad_token},
        {"plus sign", token("+7"), ErrorCode::bad_token},
        {"minus sign", token("-7"), ErrorCode::bad_token},
        {"empty version", token(""), ErrorCode::bad_token},
        {"version 2^32", token("4294967296"), ErrorCode::bad_token},
        {"version with a space", token("7 "), ErrorCode::bad_token},
        {"group of 21 characters", token("7", b64(16).substr(1)), ErrorCode::bad_token},
        {"group of 23 characters", token("7", b64(16) + "A"), ErrorCode::bad_token},
        {"user leaving bits", token("7", b64(16), b64(16).substr(0, 21) + "B"),
         ErrorCode::bad_token},
        {"nonce of 15", token("7", b64(16), b64(16), b64(5), b64(12).substr(1)),
         ErrorCode::bad_token},
        {"nonce of 17", token("7", b64(16), b64(16), b64(5), b64(12) + "A"), ErrorCode::bad_token},
        {"tag of 21", token("7", b64(16), b64(16), b64(5), b64(12), b64(16).substr(1)),
         ErrorCode::bad_token},
        {"body of 4k+1", token("7", b64(16), b64(16), "AAAAA"), ErrorCode::bad_token},
        {"body with padding", token("7", b64(16), b64(16), "AA=="), ErrorCode::bad_token},
        {"body with +", token("7", b64(16), b64(16), "AA+A"), ErrorCode::bad_token},
        {"trailing line break", token() + "\n", ErrorCode::bad_token},
        {"leading space", " " + token(), ErrorCode::bad_token},
        {"empty", "", ErrorCode::bad_token},
        {"body over 1 MiB", token("7", b64(16), b64(16), b64(kMaxTextPlaintext + 1)),
         ErrorCode::too_large},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_token(c.text);
        ASSERT_FALSE(parsed.ok()) << c.what;
        EXPECT_EQ(parsed.error(), c.code) << c.what;
    }
}

TEST(TextToken, TheLengthLimitIsJudgedBeforeAnySplitting) {
    // Padded to the limit with a longer version field: still read (and refused for its form).
    std::string at_limit = token("1" + std::string(kMaxTokenLength, '0'));
    at_limit.resize(kMaxTokenLength);
    EXPECT_EQ(parse_token(at_limit).error(), ErrorCode::bad_token);
    EXPECT_EQ(parse_token(std::string(kMaxTokenLength + 1, ':')).error(), ErrorCode::too_large);
    // The longest token encryption makes: a 1 MiB text under a 10-digit version.
    const std::string longest =
        format_token(4'294'967'295U, {}, {}, Bytes(kMaxTextPlaintext), {}, {});
    EXPECT_EQ(longest.size(), 1'398'203u);
    EXPECT_TRUE(parse_token(longest).ok());
}

TEST(TextToken, TheAadBindsVersionGroupAndUser) {
    const Uuid group{1};
    const Uuid user{2};
    const auto aad = token_aad(0x01020304, group, user);
    const std::string label = "VELMIR-TOKEN-AAD-v1";
    EXPECT_EQ(aad[3], 19);
    EXPECT_EQ(std::string(aad.begin() + 4, aad.begin() + 23), label);
    EXPECT_EQ((std::array<std::uint8_t, 4>{aad[23], aad[24], aad[25], aad[26]}),
              (std::array<std::uint8_t, 4>{1, 2, 3, 4}));
    EXPECT_EQ(aad[30], 16);
    EXPECT_EQ(aad[31], 1);
    EXPECT_EQ(aad[50], 16);
    EXPECT_EQ(aad[51], 2);
}

TEST(TextToken, TheItemIdDependsOnNonceTagAndBodyOnly) {
    const std::string base = token("7", b64(16, 1), b64(16, 2), b64(9, 3), b64(12, 4), b64(16, 5));
    const auto id = text_item_id(base);
    ASSERT_TRUE(id.ok());
    EXPECT_EQ(id->size(), 47u);
    EXPECT_EQ(id->substr(0, 4), "ih1.");
    EXPECT_EQ(
        text_item_id(token("8", b64(16, 9), b64(16, 8), b64(9, 3), b64(12, 4), b64(16, 5))).value(),
        id.value());
    for (const std::string& changed :
         {token("7", b64(16, 1), b64(16, 2), b64(9, 6), b64(12, 4), b64(16, 5)),
          token("7", b64(16, 1), b64(16, 2), b64(9, 3), b64(12, 6), b64(16, 5)),
          token("7", b64(16, 1), b64(16, 2), b64(9, 3), b64(12, 4), b64(16, 6))}) {
        EXPECT_NE(text_item_id(changed).value(), id.value());
    }
    EXPECT_EQ(text_item_id("VEL:1").error(), ErrorCode::bad_token);
}

// The layout the gateway hashes, built here byte by byte: a fault in the head written in front of
// the body (a length, an order) changes the id.
TEST(TextToken, TheItemIdIsTheHashOfTheLengthPrefixedFields) {
    const TokenNonce nonce{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const TokenTag tag{0xF0, 0xF1, 0xF2};
    const Bytes body(70'000, 0x5A);
    Bytes joined;
    const auto field = [&joined](ByteView bytes) {
        const auto n = static_cast<std::uint32_t>(bytes.size());
        for (int shift = 24; shift >= 0; shift -= 8) {
            joined.push_back(static_cast<std::uint8_t>(n >> shift));
        }
        joined.insert(joined.end(), bytes.begin(), bytes.end());
    };
    const std::string_view label = "VELMIR-ITEM-ID-v1";
    field({reinterpret_cast<const std::uint8_t*>(label.data()), label.size()});
    field(nonce);
    field(tag);
    field(body);
    EXPECT_EQ(text_item_id(nonce, tag, body), "ih1." + crypto_base64url_encode(sha256(joined)));
}

// A new token's id is taken from the sealed bytes, never from its text; it must name the token as
// a reader of its text would.
TEST(TextToken, ASealedTokenCarriesTheIdItsTextGives) {
    const Bytes key(32, 0x42);
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{100'000}}) {
        const auto sealed = seal_text_token(key, 3, Uuid{1}, Uuid{2}, Bytes(size, 0x33));
        ASSERT_TRUE(sealed.ok()) << size;
        EXPECT_EQ(text_item_id(sealed->token).value(), text_item_id(sealed.value())) << size;
    }
    EXPECT_EQ(text_item_id(SealedText{}), std::nullopt);
}

TEST(TextToken, TheBodyFieldIsMeasuredFromTheTextAlone) {
    EXPECT_EQ(token_body_field_length("a:b:c:d:eeeee:f:g"), 5u);
    EXPECT_EQ(token_body_field_length("a:b:c:d:eeeee"), 5u);
    EXPECT_EQ(token_body_field_length("a:b:c:d:"), 0u);
    EXPECT_EQ(token_body_field_length("a:b:c:eeeee"), 0u);
    EXPECT_EQ(base64url_length_decoded(1'398'102), 1'048'576u);
    EXPECT_EQ(base64url_length_decoded(1'398'103), 1'048'577u);
    EXPECT_EQ(base64url_length_decoded(1'024'000), 768'000u);
    EXPECT_EQ(base64url_length_decoded(1'024'002), 768'001u);
    EXPECT_EQ(base64url_length_decoded(0), 0u);
}

}  // namespace
}  // namespace velmir::engine
