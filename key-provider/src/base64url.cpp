/*
 * Turns bytes into unpadded base64url text and back, with a reverse table built from the alphabet
 * at compile time. Decoding checks the length, then each character, then the leftover bits, so no
 * two texts decode to the same bytes. The allocating decoder sizes a buffer and passes it to the
 * in-place one.
 */
#include "key-provider/base64url.hpp"

#include <array>

namespace velmir::keys {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
// Cannot clash with a real entry, as those are 0 to 63.
constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> make_decode_table() {
    std::array<std::uint8_t, 256> table{};
    table.fill(kInvalid);
    for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
    }
    return table;
}

constexpr std::array<std::uint8_t, 256> kDecode = make_decode_table();

}  // namespace

bool is_base64url_char(char c) {
    // The cast keeps a negative char from indexing before the table.
    return kDecode[static_cast<unsigned char>(c)] != kInvalid;
}

std::string crypto_base64url_encode(ByteView bytes) {
    std::string out;
    out.reserve((bytes.size() / 3) * 4 + 3);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v =
            (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        // One byte fills two characters, the second padded with four zero bits: 0xFF becomes "_w".
        const std::uint32_t v = std::uint32_t{bytes[i]} << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
    } else if (rest == 2) {
        const std::uint32_t v =
            (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
    }
    return out;
}

std::optional<std::size_t> base64url_decoded_length(std::string_view text) {
    // A lone last character carries 6 bits, too few for a byte.
    if (text.size() % 4 == 1) return std::nullopt;
    return text.size() / 4 * 3 + (text.size() % 4 == 0 ? 0 : text.size() % 4 - 1);
}

bool crypto_base64url_decode_into(std::string_view text, std::span<std::uint8_t> out) {
    const auto length = base64url_decoded_length(text);
    // The exact size keeps the writes below in bounds; a mismatch leaves out untouched.
    if (!length || *length != out.size()) return false;
    std::uint32_t bits = 0;
    int held = 0;
    std::size_t written = 0;
    bool in_alphabet = true;
    for (const char c : text) {
        const std::uint8_t v = kDecode[static_cast<unsigned char>(c)];
        if (v == kInvalid) {
            in_alphabet = false;
            break;
        }
        bits = (bits << 6) | v;
        held += 6;
        if (held >= 8) {
            held -= 8;
            out[written++] = static_cast<std::uint8_t>(bits >> held);
            bits &= (1u << held) - 1;
        }
    }
    // Nonzero leftover bits are refused: "_w" gives 0xFF, but "_x" leaves 0001 and fails.
    const bool ok = in_alphabet && written == out.size() && bits == 0;
    // Bytes decoded before the failure may be secret.
    if (!ok) secure_wipe(out);
    return ok;
}

// Empty text yields empty bytes, not nullopt.
std::optional<Bytes> crypto_base64url_decode(std::string_view text) {
    const auto length = base64url_decoded_length(text);
    if (!length) return std::nullopt;
    Bytes out(*length);
    if (!crypto_base64url_decode_into(text, out)) return std::nullopt;
    return out;
}

}  // namespace velmir::keys
