#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmir::api_client {

constexpr char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

constexpr bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace velmir::api_client
