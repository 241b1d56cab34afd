#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/bytes.hpp"

namespace velmir {

// The digits every hexadecimal text of the system is written with: lowercase.
inline constexpr std::string_view kHexDigits = "0123456789abcdef";

// Two lowercase hexadecimal digits per byte.
std::string to_hex(ByteView bytes);
void append_hex(std::string& out, ByteView bytes);

// The value of one hexadecimal digit of either case; none for any other character.
std::optional<std::uint8_t> hex_digit_value(char c) noexcept;

// Strict: two digits of either case per byte and nothing else (no prefix, no blanks, no odd
// length).
std::optional<Bytes> from_hex(std::string_view text);

// The same reading into `out`, which the text must fill exactly. On failure `out` is left in an
// unspecified state.
bool from_hex_into(std::string_view text, std::span<std::uint8_t> out) noexcept;

}  // namespace velmir
