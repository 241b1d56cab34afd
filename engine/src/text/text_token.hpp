#pragma once
// The text token: "VEL", the key version in canonical decimal, and the base64url of the group
// id, the user id, the AES-256-GCM ciphertext, its nonce and its tag, joined by ":". Also the item
// id that names a token towards the gateway.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/bytes_to_overwrite.hpp"
#include "base/result.hpp"
#include "base/secure_bytes.hpp"
#include "base/uuid.hpp"
#include "ipc-proto/error_code.hpp"
#include "ipc-proto/field_rules.hpp"

namespace velmir::engine {

// The longest token text: the pipe's own limit for the field.
using ipc_proto::kMaxTokenLength;
inline constexpr std::size_t kMaxTextPlaintext = 1'048'576;
inline constexpr std::size_t kTokenAadSize = 67;

using TokenNonce = std::array<std::uint8_t, 12>;
using TokenTag = std::array<std::uint8_t, 16>;

struct ParsedToken {
    std::uint32_t gdek_version = 0;
    Uuid group_id{};
    Uuid user_id{};
    BytesToOverwrite body;  // the ciphertext
    TokenNonce nonce{};
    TokenTag tag{};
};

// too_large for a text above 1,398,230 bytes or a body above 1,048,576 bytes; bad_token for
// every other break of form. Trims nothing.
velmir::Result<ParsedToken, ipc_proto::ErrorCode> parse_token(std::string_view text);

// The token's text from its parts.
std::string format_token(std::uint32_t gdek_version, const Uuid& group_id, const Uuid& user_id,
                         ByteView ciphertext, const TokenNonce& nonce, const TokenTag& tag);

// A sealed text: its token, and the sealed bytes it was encoded from (nonce, ciphertext and tag,
// none of them secret), shared so that the item id naming the token can be worked out later, on
// another thread, without decoding the token again.
struct SealedText {
    std::string token;
    std::shared_ptr<const BytesToOverwrite> sealed;
};

// The token of `plaintext` sealed under the group key of `gdek_version` (a fresh nonce drawn
// inside): the seal's failure as its reply code.
velmir::Result<SealedText, ipc_proto::ErrorCode> seal_text_token(ByteView group_key,
                                                                 std::uint32_t gdek_version,
                                                                 const Uuid& group_id,
                                                                 const Uuid& user_id,
                                                                 ByteView plaintext);

// The plaintext of a parsed token under its group key: auth_failed when the body does not open
// (another key, user, version or group, or a changed byte).
velmir::Result<SecureBytes, ipc_proto::ErrorCode> open_text_token(ByteView group_key,
                                                                  const ParsedToken& token);

// lp("VELMIR-TOKEN-AAD-v1") || u32be version || lp(group id) || lp(user id).
std::array<std::uint8_t, kTokenAadSize> token_aad(std::uint32_t gdek_version, const Uuid& group_id,
                                                  const Uuid& user_id);

// "ih1." and the base64url SHA-256 of lp(label) || lp(nonce) || lp(tag) || lp(body), the body
// hashed where it lies. None when the hash fails.
std::optional<std::string> text_item_id(const TokenNonce& nonce, const TokenTag& tag,
                                        ByteView body);
std::optional<std::string> text_item_id(const ParsedToken& token);
std::optional<std::string> text_item_id(const SealedText& sealed);
// bad_token or too_large as parse_token gives them; internal when the hash fails.
velmir::Result<std::string, ipc_proto::ErrorCode> text_item_id(std::string_view token);

// The length of the text after the fourth ":" up to the next ":" or the end; 0 with fewer than
// four ":".
std::size_t token_body_field_length(std::string_view token);

// The byte count a base64url text of `characters` characters would decode to, from its length
// alone: 3 * (n / 4), plus (n mod 4) - 1 when n mod 4 is not 0.
std::uint64_t base64url_length_decoded(std::size_t characters);

}  // namespace velmir::engine
