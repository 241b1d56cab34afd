/*
 * Converts between token text and its binary parts, seals and opens the body, and derives the item
 * id. Sealing produces one buffer of nonce, ciphertext and tag; the token is encoded from it, and
 * the same buffer is kept for hashing later. Opening starts from parse_token, whose fields supply
 * both the cipher input and the additional authenticated data. Both directions build that data
 * with token_aad, so its layout must stay identical for existing tokens to open. The item id
 * hashes nonce, tag and body only, so it comes out the same from a parsed token as from the buffer
 * it was sealed in.
 */
#include "text/text_token.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "base/aes_gcm.hpp"
#include "base/base64url.hpp"
#include "base/sha256.hpp"
#include "core/error_mapping.hpp"
#include "ipc-proto/op_result.hpp"
#include "key-provider/length_prefixed.hpp"

namespace velmir::engine {
namespace {

using ipc_proto::ErrorCode;
constexpr std::string_view kTokenPrefix = "VEL";
constexpr std::string_view kTokenAadLabel = "VELMIR-TOKEN-AAD-v1";
constexpr std::string_view kItemIdLabel = "VELMIR-ITEM-ID-v1";
// Prefix, version, group id, user id, body, nonce and tag, in that order.
constexpr std::size_t kTokenFields = 7;

// Usable at compile time, so the assertion below stops the build if the prefix, separator, digits
// or alphabet ever leave the permitted set.
constexpr bool all_token_characters(std::string_view text) {
    for (const char c : text) {
        if (ipc_proto::kTokenCharacters.find(c) == std::string_view::npos) return false;
    }
    return true;
}
// What format_token writes: its reply goes out unscanned on the strength of this.
static_assert(all_token_characters(kTokenPrefix) && all_token_characters(":0123456789") &&
              all_token_characters(kBase64urlAlphabet));

// Exactly `N` bytes from a text of exactly the length that encodes them.
template <std::size_t N>
bool decode_exact(std::string_view text, std::array<std::uint8_t, N>& out) {
    // The unpadded length, rounded up: 12 bytes need (48 + 2) / 3 = 16 characters, and 16 bytes
    // need 66 / 3 = 22.
    return text.size() == (N * 4 + 2) / 3 && crypto_base64url_decode_into(text, out);
}

// The canonical decimal form of an unsigned 32-bit number, and nothing else.
std::optional<std::uint32_t> parse_canonical_u32(std::string_view text) {
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops quietly at the first non-digit, so "12x" is caught by the end test, while
    // 4294967296 is caught as out of range.
    if (error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    // Writing the number back leaves one spelling per version: "007" parses as 7, but "7" differs
    // from the input.
    if (std::to_string(value) != text) {
        return std::nullopt;  // empty, signed or leading zeros
    }
    return value;
}

// Most significant byte first whatever the machine's byte order: 258 is stored as 0, 0, 1, 2. Four
// bytes must be writable at `at`.
void put_u32(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
    }
}

// The fields of a buffer laid out as aes_gcm_seal_into writes it: nonce, ciphertext, tag.
struct SealedParts {
    TokenNonce nonce{};
    TokenTag tag{};
    // A view into the sealed buffer, unlike the copied nonce and tag, so that buffer must outlive
    // this struct.
    ByteView ciphertext;
};

// The buffer must hold at least 28 bytes, or the subtraction below wraps. For a 5-byte text it has
// 33: nonce in 0 to 11, ciphertext in 12 to 16, tag in 17 to 32.
SealedParts sealed_parts(ByteView sealed) {
    SealedParts parts;
    std::copy_n(sealed.begin(), parts.nonce.size(), parts.nonce.begin());
    std::copy_n(sealed.end() - static_cast<std::ptrdiff_t>(parts.tag.size()), parts.tag.size(),
                parts.tag.begin());
    parts.ciphertext =
        sealed.subspan(parts.nonce.size(), sealed.size() - parts.nonce.size() - parts.tag.size());
    return parts;
}

}  // namespace

velmir::Result<ParsedToken, ErrorCode> parse_token(std::string_view text) {
    // Checked first, so the length of the text bounds all the splitting and decoding that follows.
    if (text.size() > kMaxTokenLength) {
        return ErrorCode::too_large;
    }
    std::array<std::string_view, kTokenFields> fields;
    std::size_t count = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t colon = text.find(':', start);
        const std::size_t end = colon == std::string_view::npos ? text.size() : colon;
        // Tested before the store, so an eighth field is refused instead of being written past the
        // array. Empty fields are kept and left to the checks on each field.
        if (count == kTokenFields) {
            return ErrorCode::bad_token;
        }
        fields[count++] = text.substr(start, end - start);
        if (colon == std::string_view::npos) {
            break;
        }
        start = colon + 1;
    }
    if (count != kTokenFields || fields[0] != kTokenPrefix) {
        return ErrorCode::bad_token;
    }
    ParsedToken token;
    const auto version = parse_canonical_u32(fields[1]);
    if (!version) {
        return ErrorCode::bad_token;
    }
    token.gdek_version = *version;
    const auto body_length = base64url_decoded_length(fields[4]);
    if (!body_length) {
        return ErrorCode::bad_token;
    }
    // The decoder writes into a buffer of given size, so the body is sized from its field length
    // first.
    token.body.resize(*body_length);
    if (!crypto_base64url_decode_into(fields[4], token.body)) {
        return ErrorCode::bad_token;
    }
    // The text limit alone does not ensure this: a body field of 1,398,104 characters decodes to
    // 1,048,578 bytes, and the whole token can still fit within 1,398,230.
    if (token.body.size() > kMaxTextPlaintext) {
        return ErrorCode::too_large;
    }
    if (!decode_exact(fields[2], token.group_id.bytes) ||
        !decode_exact(fields[3], token.user_id.bytes) || !decode_exact(fields[5], token.nonce) ||
        !decode_exact(fields[6], token.tag)) {
        return ErrorCode::bad_token;
    }
    return token;
}

std::string format_token(std::uint32_t gdek_version, const Uuid& group_id, const Uuid& user_id,
                         ByteView ciphertext, const TokenNonce& nonce, const TokenTag& tag) {
    const std::string version = std::to_string(gdek_version);
    // Token order puts the ciphertext before nonce and tag, unlike the sealed buffer, where the
    // nonce comes first.
    const ByteView parts[] = {group_id.bytes, user_id.bytes, ciphertext, nonce, tag};
    // With version 7 and a 5-byte ciphertext this starts at 3 + 1 + 1 = 5, and the loop adds 23,
    // 23, 8, 17 and 23, making 99. The writes below rely on the sum being exact, as `put` checks
    // no bounds.
    std::size_t length = kTokenPrefix.size() + 1 + version.size();
    for (const ByteView part : parts) {
        length += 1 + static_cast<std::size_t>(base64url_encoded_length(part.size()));
    }
    // One buffer of the exact length, each field encoded straight into it.
    std::string token(length, '\0');
    std::size_t at = 0;
    const auto put = [&](std::string_view text) {
        std::memcpy(token.data() + at, text.data(), text.size());
        at += text.size();
    };
    put(kTokenPrefix);
    put(":");
    put(version);
    for (const ByteView part : parts) {
        put(":");
        at += base64url_encode_into(part, std::span<char>(token).subspan(at));
    }
    return token;
}

velmir::Result<SealedText, ErrorCode> seal_text_token(ByteView group_key,
                                                      std::uint32_t gdek_version,
                                                      const Uuid& group_id, const Uuid& user_id,
                                                      ByteView plaintext) {
    // Binds version, group and user to the ciphertext without storing them in the sealed buffer.
    const auto aad = token_aad(gdek_version, group_id, user_id);
    // Nonce, ciphertext and tag sealed into one buffer that is not zeroed first.
    auto sealed =
        std::make_shared<BytesToOverwrite>(kAesGcmNonceSize + plaintext.size() + kAesGcmTagSize);
    if (auto done = aes_gcm_seal_into(group_key, aad, plaintext, *sealed); !done) {
        return to_error_code(done.error());
    }
    const SealedParts parts = sealed_parts(*sealed);
    std::string token =
        format_token(gdek_version, group_id, user_id, parts.ciphertext, parts.nonce, parts.tag);
    return SealedText{std::move(token), std::move(sealed)};
}

velmir::Result<SecureBytes, ErrorCode> open_text_token(ByteView group_key,
                                                       const ParsedToken& token) {
    // Rebuilt from the token's own fields, so a token whose version or ids were altered yields
    // different data and fails authentication.
    const auto aad = token_aad(token.gdek_version, token.group_id, token.user_id);
    auto opened = aes_gcm_open(group_key, token.nonce, aad, token.body, token.tag);
    if (!opened) {
        return to_error_code(opened.error());
    }
    return std::move(opened).value();
}

std::array<std::uint8_t, kTokenAadSize> token_aad(std::uint32_t gdek_version, const Uuid& group_id,
                                                  const Uuid& user_id) {
    // The sizes must add up to kTokenAadSize: 4 + 19 for the label, 4 for the version, and 4 + 16
    // for each id, which is 67.
    std::array<std::uint8_t, kTokenAadSize> aad{};
    std::uint8_t* at = aad.data();
    put_u32(at, static_cast<std::uint32_t>(kTokenAadLabel.size()));
    std::memcpy(at + 4, kTokenAadLabel.data(), kTokenAadLabel.size());
    at += 4 + kTokenAadLabel.size();
    put_u32(at, gdek_version);
    at += 4;
    // Group before user. Swapping them would make existing tokens fail to open.
    for (const Uuid* id : {&group_id, &user_id}) {
        put_u32(at, static_cast<std::uint32_t>(id->bytes.size()));
        std::memcpy(at + 4, id->bytes.data(), id->bytes.size());
        at += 4 + id->bytes.size();
    }
    return aad;
}

std::optional<std::string> text_item_id(const TokenNonce& nonce, const TokenTag& tag,
                                        ByteView body) {
    // Every field but the body, length prefixes included, goes in one small head; the body (up
    // to a megabyte) is hashed where it lies. No body here reaches 2^32 bytes.
    constexpr std::size_t kHeadSize = 4 + kItemIdLabel.size() + 4 + 12 + 4 + 16 + 4;
    std::array<std::uint8_t, kHeadSize> head{};
    std::uint8_t* at = head.data();
    const auto field = [&at](ByteView bytes) {
        put_u32(at, static_cast<std::uint32_t>(bytes.size()));
        std::copy(bytes.begin(), bytes.end(), at + 4);
        at += 4 + bytes.size();
    };
    field(key_provider::as_bytes(kItemIdLabel));
    field(nonce);
    field(tag);
    // The body's length ends the 61-byte head, and the body follows as a second part, so the
    // digest equals that of one continuous buffer without copying the body.
    put_u32(at, static_cast<std::uint32_t>(body.size()));
    const ByteView parts[] = {head, body};
    const auto digest = sha256_of_parts(parts);
    if (!digest) {
        return std::nullopt;
    }
    // The 32-byte digest encodes to 43 characters, so an id has 47.
    return "ih1." + crypto_base64url_encode(*digest);
}

std::optional<std::string> text_item_id(const ParsedToken& token) {
    return text_item_id(token.nonce, token.tag, token.body);
}

std::optional<std::string> text_item_id(const SealedText& sealed) {
    // A default-constructed SealedText has no buffer and therefore no id.
    if (!sealed.sealed) {
        return std::nullopt;
    }
    const SealedParts parts = sealed_parts(*sealed.sealed);
    return text_item_id(parts.nonce, parts.tag, parts.ciphertext);
}

velmir::Result<std::string, ErrorCode> text_item_id(std::string_view token) {
    auto parsed = parse_token(token);
    if (!parsed) {
        return parsed.error();
    }
    auto id = text_item_id(parsed.value());
    if (!id) {
        return ErrorCode::internal;
    }
    return std::move(*id);
}

// Finds the body by counting colons, without validating or decoding, so it is cheap enough to run
// ahead of parse_token. "VEL:7:g:u:abcd:n:t" gives 4.
std::size_t token_body_field_length(std::string_view token) {
    std::size_t start = 0;
    for (int colon = 0; colon < 4; ++colon) {
        const std::size_t found = token.find(':', start);
        if (found == std::string_view::npos) {
            return 0;
        }
        start = found + 1;
    }
    // npos is the largest size_t, so the minimum falls back to the end of the text when no fifth
    // colon follows.
    const std::size_t end = std::min(token.find(':', start), token.size());
    return end - start;
}

std::uint64_t base64url_length_decoded(std::size_t characters) {
    const std::uint64_t n = characters;
    // A remainder of 2 characters carries one byte and 3 carry two: 22 characters give 15 + 1 =
    // 16. A remainder of 1 adds nothing; the length is only measured here, not judged.
    return 3 * (n / 4) + (n % 4 != 0 ? n % 4 - 1 : 0);
}

}  // namespace velmir::engine
