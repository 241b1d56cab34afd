#pragma once

#include <cstddef>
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

}  // namespace velmir::api
