#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace velmir {

// One KEY=VALUE line of a settings file, in file order. A line with an empty value is kept: its
// key counts as given even though it sets nothing.
struct SettingsLine {
    std::string key;
    std::string value;
    std::size_t line = 0;  // counted from 1, blank and comment lines included
};

enum class SettingsFileErrorKind : std::uint8_t {
    NotUtf8,      // the file's bytes are not UTF-8 text
    Malformed,    // no "=", blanks around the value, a quoted value or a control character
    UnknownKey,   // the key is not one of the known keys (compared byte for byte)
    RepeatedKey,  // the key was already given on an earlier line
};

struct SettingsFileError {
    SettingsFileErrorKind kind;
    std::size_t line = 0;  // 0 for NotUtf8

    friend bool operator==(const SettingsFileError&, const SettingsFileError&) = default;
};

// Reads the text of a KEY=VALUE settings file with the rules both programs share: an optional
// UTF-8 byte-order mark, lines split at LF (a CR right before the LF belongs to the line break),
// blank lines and lines whose first non-blank character is "#" skipped, the key everything before
// the first "=" and the value everything after it, both untrimmed. The first bad line ends the
// reading; nothing of the file is returned then.
Result<std::vector<SettingsLine>, SettingsFileError> parse_settings_text(
    std::string_view text, std::span<const std::string_view> known_keys);

// Unicode's White_Space property (tab, line feed, carriage return and NEL included).
bool is_unicode_white_space(char32_t code_point) noexcept;

// The C0 and C1 control characters and DEL.
bool is_control_character(char32_t code_point) noexcept;

// The text without the white space at either end (the text must be well-formed UTF-8).
std::string_view trim_white_space(std::string_view text);

}  // namespace velmir
