/*
 * Converts UUIDs between bytes and dashed hexadecimal text. The two directions place dashes by
 * different counts that must agree: before bytes 4, 6, 8 and 10 when writing, at characters 8, 13,
 * 18 and 23 when parsing.
 */
#include "base/uuid.hpp"

#include <optional>

#include "base/hex.hpp"

namespace velmir {
namespace {

bool is_dash_position(std::size_t i) noexcept {
    return i == 8 || i == 13 || i == 18 || i == 23;
}

std::optional<std::uint8_t> digit_value(char c, HexCase digits) noexcept {
    // Capitals are refused here because hex_digit_value is not told which case is wanted.
    if (digits == HexCase::lower && c >= 'A' && c <= 'F') return std::nullopt;
    return hex_digit_value(c);
}

}  // namespace

std::string Uuid::text() const {
    std::string text;
    text.reserve(kUuidTextLength);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
        text.push_back(kHexDigits[bytes[i] >> 4]);
        text.push_back(kHexDigits[bytes[i] & 0x0F]);
    }
    return text;
}

Result<Uuid, UuidTextError> parse_uuid(std::string_view text, HexCase digits) {
    if (text.size() != kUuidTextLength) return UuidTextError::wrong_length;
    Uuid id;
    std::size_t nibble = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (is_dash_position(i)) {
            if (text[i] != '-') return UuidTextError::misplaced_dash;
            continue;
        }
        const auto value = digit_value(text[i], digits);
        if (!value) return UuidTextError::not_hex_digit;
        // Dashes do not advance nibble, so "4f" adds 0x40 and then 0x0F to one byte, which must
        // start at zero for the OR to work.
        id.bytes[nibble / 2] |= static_cast<std::uint8_t>(*value << (nibble % 2 == 0 ? 4 : 0));
        ++nibble;
    }
    return id;
}

}  // namespace velmir
