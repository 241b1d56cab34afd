#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmir::api {

constexpr char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

constexpr bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

constexpr bool is_hex_digit(char c) {
    return is_digit(c) || (ascii_lower(c) >= 'a' && ascii_lower(c) <= 'f');
}

constexpr std::size_t hex_value(char c) {
    return is_digit(c) ? static_cast<std::size_t>(c - '0')
                       : static_cast<std::size_t>(ascii_lower(c) - 'a' + 10);
}

// Appends the byte as two lowercase hexadecimal digits.
inline void append_hex_byte(std::string& out, std::uint8_t byte) {
    constexpr std::string_view kDigits = "0123456789abcdef";
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 0x0F]);
}

}  // namespace velmir::api
