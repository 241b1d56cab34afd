#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmir::api {

bool is_base64url_char(char c);

// Without "=" padding.
std::string base64url_encode(std::span<const std::uint8_t> bytes);

// Strict: no padding, no other characters, no length of the form 4k + 1 and no set leftover bits.
std::optional<std::vector<std::uint8_t>> base64url_decode_strict(std::string_view text);

}  // namespace velmir::api
