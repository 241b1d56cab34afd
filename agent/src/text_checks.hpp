#pragma once
// Two checks of outside text that start-up and the commands share: web addresses the agent may
// open, and names it may show or send.

#include <string_view>

namespace velmir::agent {

// Only printable ASCII, longer than 8 bytes, starting with "https://", and none of "#", "?",
// "@" and "\".
bool check_https_url(std::string_view text) noexcept;

// 1 to 100 UTF-16 code units of UTF-8 text, equal to its own form trimmed of Unicode white
// space, with no control character (U+0000-U+001F, U+007F-U+009F), quotation mark or backslash.
bool check_display_name(std::string_view text) noexcept;

// UTF-8 text without the Unicode white space at its two ends.
std::string_view trim_unicode_white_space(std::string_view text) noexcept;

}  // namespace velmir::agent
