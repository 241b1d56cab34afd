#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "key-provider/secure_bytes.hpp"

namespace velmir::keys {

// RFC 4648 section 5 without padding.
std::string crypto_base64url_encode(ByteView bytes);

// The byte count a text decodes to, or none for a length of 4k+1 (which no text can have).
std::optional<std::size_t> base64url_decoded_length(std::string_view text);

// Strict: only the 64 characters of the alphabet, no padding, no length of 4k+1, and the bits
// left over after the last full byte must be zero. One failure without a kind; callers choose
// their own error.
std::optional<Bytes> crypto_base64url_decode(std::string_view text);

// The same decoder writing into `out`, which must hold exactly the decoded length (so a secret
// can be decoded straight into locked memory). On failure `out` is wiped.
bool crypto_base64url_decode_into(std::string_view text, std::span<std::uint8_t> out);

// Whether a character is in the base64url alphabet.
bool is_base64url_char(char c);

}  // namespace velmir::keys
