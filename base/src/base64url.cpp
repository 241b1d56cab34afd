/*
 * Turns bytes into unpadded base64url text and back. Both directions let the wide path take as
 * many whole blocks as it can, then finish with scalar code from where it stopped. Buffers are
 * sized beforehand by the length functions. Decoding is strict: impossible lengths, foreign
 * characters and stray trailing bits are refused, so a value has just one accepted text.
 */
#include "base/base64url.hpp"

#include <array>

#include "base/secure_bytes.hpp"
#include "base64url_wide.hpp"

namespace velmir {
namespace {

constexpr std::uint8_t kInvalid = 0xFF;

// Inverts the alphabet at compile time, giving each symbol its 6-bit value and every other byte
// kInvalid.
constexpr std::array<std::uint8_t, 256> make_decode_table() {
    std::array<std::uint8_t, 256> table{};
    table.fill(kInvalid);
    for (std::size_t i = 0; i < kBase64urlAlphabet.size(); ++i) {
        table[static_cast<unsigned char>(kBase64urlAlphabet[i])] = static_cast<std::uint8_t>(i);
    }
    return table;
}

constexpr std::array<std::uint8_t, 256> kDecode = make_decode_table();

// The mask lets callers pass a shifted group without clearing the higher bits first.
char symbol(std::uint32_t value) noexcept {
    return kBase64urlAlphabet[value & 63];
}

}  // namespace

bool is_base64url_char(char c) noexcept {
    return kDecode[static_cast<unsigned char>(c)] != kInvalid;
}

// `out` must have room for base64url_encoded_length(bytes.size()) characters; this is not checked
// here. Returns the number written.
std::size_t base64url_encode_into(ByteView bytes, std::span<char> out) noexcept {
    // The wide path consumes multiples of 24 bytes, so the division below is exact. Of 100 bytes
    // it can take 96 (128 characters); the loop turns 3 more into 4, and the last byte becomes 2,
    // 134 in all.
    std::size_t i = detail::base64url_encode_wide(bytes.data(), bytes.size(), out.data());
    std::size_t used = i / 3 * 4;
    for (; bytes.size() - i >= 3; i += 3) {
        const std::uint32_t v =
            (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out[used] = symbol(v >> 18);
        out[used + 1] = symbol(v >> 12);
        out[used + 2] = symbol(v >> 6);
        out[used + 3] = symbol(v);
        used += 4;
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // The missing low bits are zero, as the decoder demands. A lone byte 0xFF gives the values
        // 63 and 48, "_w".
        const std::uint32_t v =
            (std::uint32_t{bytes[i]} << 16) | (rest == 2 ? std::uint32_t{bytes[i + 1]} << 8 : 0U);
        out[used] = symbol(v >> 18);
        out[used + 1] = symbol(v >> 12);
        if (rest == 2) out[used + 2] = symbol(v >> 6);
        used += rest + 1;
    }
    return used;
}

std::string crypto_base64url_encode(ByteView bytes) {
    std::string out(base64url_encoded_length(bytes.size()), '\0');
    base64url_encode_into(bytes, out);
    return out;
}

std::optional<std::size_t> base64url_decoded_length(std::string_view text) noexcept {
    // One character over a group carries 6 bits, too few for a byte. Two over give 1 byte and
    // three give 2, so 134 characters decode to 33 * 3 + 1 = 100.
    if (text.size() % 4 == 1) return std::nullopt;
    return text.size() / 4 * 3 + (text.size() % 4 == 0 ? 0 : text.size() % 4 - 1);
}

// The wide path first, then whole groups of four characters at a time: the decoder sits on the path
// of every megabyte-sized token and text, where a character-at-a-time loop cost twice the encoder.
// A step the wide path refuses is gone through again here, which finds its fault.
bool crypto_base64url_decode_into(std::string_view text, std::span<std::uint8_t> out) noexcept {
    const auto length = base64url_decoded_length(text);
    // A wrong length is refused before anything is written, so `out` keeps its contents.
    if (!length || *length != out.size()) return false;
    const auto value = [&text](std::size_t at) {
        return std::uint32_t{kDecode[static_cast<unsigned char>(text[at])]};
    };
    const std::size_t whole = text.size() / 4 * 4;
    // Only whole groups are offered, and the count taken is a multiple of 32, so `written` starts
    // on a group boundary.
    const std::size_t wide = detail::base64url_decode_wide(text.data(), whole, out.data());
    std::size_t written = wide / 4 * 3;
    bool ok = true;
    for (std::size_t i = wide; i < whole; i += 4) {
        const std::uint32_t a = value(i), b = value(i + 1), c = value(i + 2), d = value(i + 3);
        if (((a | b | c | d) & 0xC0U) != 0) {  // kInvalid has the high bits no symbol has
            ok = false;
            break;
        }
        const std::uint32_t v = (a << 18) | (b << 12) | (c << 6) | d;
        out[written] = static_cast<std::uint8_t>(v >> 16);
        out[written + 1] = static_cast<std::uint8_t>(v >> 8);
        out[written + 2] = static_cast<std::uint8_t>(v);
        written += 3;
    }
    const std::size_t rest = text.size() - whole;  // 0, 2 or 3
    if (ok && rest > 0) {
        // Two characters hold 12 bits, of which 4 are left over; three hold 18, with 2 left over.
        // "_w" gives 0xFF, while "_x" ends in a set bit and is refused.
        const std::uint32_t a = value(whole), b = value(whole + 1);
        const std::uint32_t c = rest == 3 ? value(whole + 2) : 0U;
        // The bits past the last whole byte must be zero, or two texts would give one value.
        const std::uint32_t leftover = rest == 3 ? (c & 0x03U) : (b & 0x0FU);
        if (((a | b | c) & 0xC0U) != 0 || leftover != 0) {
            ok = false;
        } else {
            const std::uint32_t v = (a << 18) | (b << 12) | (c << 6);
            out[written] = static_cast<std::uint8_t>(v >> 16);
            if (rest == 3) out[written + 1] = static_cast<std::uint8_t>(v >> 8);
        }
    }
    // Groups before the fault are already decoded, so the whole output is cleared, not just the
    // failing part.
    if (!ok) secure_wipe(out);
    return ok;
}

// An empty text gives an empty value, not none.
std::optional<Bytes> crypto_base64url_decode(std::string_view text) {
    const auto length = base64url_decoded_length(text);
    if (!length) return std::nullopt;
    Bytes out(*length);
    if (!crypto_base64url_decode_into(text, out)) return std::nullopt;
    return out;
}

std::optional<SecureBytes> crypto_base64url_decode_secure(std::string_view text) {
    const auto length = base64url_decoded_length(text);
    if (!length) return std::nullopt;
    // May start unset because the decoder either fills every byte or wipes them all.
    SecureBytes out = secure_bytes_to_overwrite(*length);
    if (!crypto_base64url_decode_into(text, out)) return std::nullopt;  // wiped by the decoder
    return out;
}

}  // namespace velmir
