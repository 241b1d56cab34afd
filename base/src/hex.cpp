/*
 * Turns bytes into hex text and back, two digits a byte with the high half first. Reading takes
 * letters of either case and refuses other characters.
 */
#include "base/hex.hpp"

namespace velmir {

void append_hex(std::string& out, ByteView bytes) {
    out.reserve(out.size() + 2 * bytes.size());
    for (const std::uint8_t byte : bytes) {
        // The byte 0xA7 picks digit 10, then digit 7.
        out.push_back(kHexDigits[byte >> 4]);
        out.push_back(kHexDigits[byte & 0x0F]);
    }
}

std::string to_hex(ByteView bytes) {
    std::string out;
    append_hex(out, bytes);
    return out;
}

std::optional<std::uint8_t> hex_digit_value(char c) noexcept {
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
    return std::nullopt;
}

// The text must fill `out` exactly. On a bad digit the bytes before it have already been written,
// so `out` means nothing after false.
bool from_hex_into(std::string_view text, std::span<std::uint8_t> out) noexcept {
    if (text.size() != 2 * out.size()) return false;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const auto high = hex_digit_value(text[2 * i]);
        const auto low = hex_digit_value(text[2 * i + 1]);
        if (!high || !low) return false;
        out[i] = static_cast<std::uint8_t>(*high << 4 | *low);
    }
    return true;
}

std::optional<Bytes> from_hex(std::string_view text) {
    // Halving rounds down, so an odd length has to be refused before the buffer is sized.
    if (text.size() % 2 != 0) return std::nullopt;
    Bytes out(text.size() / 2);
    if (!from_hex_into(text, out)) return std::nullopt;
    return out;
}

}  // namespace velmir
