#pragma once
// Base64url (RFC 4648 section 5), never padded: every text form of bytes in the system.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/secure_bytes.hpp"

namespace velmir {

inline constexpr std::string_view kBase64urlAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// The encoded length of n bytes: 4 characters per 3 bytes, 2 or 3 for a final 1 or 2.
constexpr std::uint64_t base64url_encoded_length(std::uint64_t n) noexcept {
    return n / 3 * 4 + (n % 3 == 0 ? 0 : n % 3 + 1);
}

// Writes the encoding of `bytes` at the start of `out`, which must hold at least its encoded
// length, and gives that length. Streaming writers encode through it slice by slice: any slice
// whose length is a multiple of 3 ends on a whole group.
std::size_t base64url_encode_into(ByteView bytes, std::span<char> out) noexcept;

std::string crypto_base64url_encode(ByteView bytes);

// The byte count a text decodes to, or none for a length of 4k+1 (which no text can have).
std::optional<std::size_t> base64url_decoded_length(std::string_view text) noexcept;

// Strict: only the 64 characters of the alphabet, no padding, no length of 4k+1, and the bits
// left over after the last full byte must be zero. One failure without a kind; callers choose
// their own error.
std::optional<Bytes> crypto_base64url_decode(std::string_view text);

// The same decoder into a buffer wiped when released, for a secret (a plaintext, a chunk).
std::optional<SecureBytes> crypto_base64url_decode_secure(std::string_view text);

// The same decoder writing into `out`, which must hold exactly the decoded length (so a secret
// can be decoded straight into locked memory). On failure `out` is wiped.
bool crypto_base64url_decode_into(std::string_view text, std::span<std::uint8_t> out) noexcept;

// Whether a character is in the base64url alphabet.
bool is_base64url_char(char c) noexcept;

}  // namespace velmir
