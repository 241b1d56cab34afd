/*
 * Parses settings text made of key=value lines into keys, values and line numbers, stopping at the
 * first error. The whole text is checked as UTF-8 first, because trimming and the value check walk
 * it by code point and rely on the lengths they decode. A leading byte order mark is then dropped,
 * and each line is cut at its feed, skipped if blank or a comment, split at its first equals sign,
 * and checked for a malformed value, an unknown key and a repeated key, in that order.
 */
#include "base/settings_file.hpp"

#include <algorithm>

#include "base/utf8.hpp"

namespace velmir {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The code point a well-formed sequence at the start of `text` encodes, and its length.
struct CodePoint {
    char32_t value;
    std::size_t length;
};

CodePoint first_code_point(std::string_view text) {
    const std::size_t length = utf8_sequence_at(text).length;
    return {code_point_of(text.substr(0, length)), length};
}

// The code point that ends `text`: the lead byte is the last byte that is not a continuation.
CodePoint last_code_point(std::string_view text) {
    // The text must not be empty, or size() - 1 wraps round. For "a" followed by C2 A0, start
    // moves from A0 back to C2, and those two bytes decode as U+00A0.
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0u) == 0x80u) {
        --start;
    }
    return first_code_point(text.substr(start));
}

bool value_is_malformed(std::string_view value) {
    if (value.empty()) return false;
    // White space at either end is refused, not trimmed: "key= v" is malformed, while "key="
    // passes with an empty value.
    if (trim_white_space(value).size() != value.size()) return true;
    if (value.front() == '"' || value.front() == '\'') return true;
    while (!value.empty()) {
        const CodePoint c = first_code_point(value);
        if (is_control_character(c.value)) return true;
        value.remove_prefix(c.length);
    }
    return false;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
    while (!text.empty()) {
        const CodePoint c = first_code_point(text);
        if (!is_unicode_white_space(c.value)) break;
        text.remove_prefix(c.length);
    }
    while (!text.empty()) {
        const CodePoint c = last_code_point(text);
        if (!is_unicode_white_space(c.value)) break;
        text.remove_suffix(c.length);
    }
    return text;
}

bool is_control_character(char32_t c) noexcept {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

bool is_unicode_white_space(char32_t c) noexcept {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

Result<std::vector<SettingsLine>, SettingsFileError> parse_settings_text(
    std::string_view text, std::span<const std::string_view> known_keys) {
    if (!is_valid_utf8(text)) {
        return SettingsFileError{SettingsFileErrorKind::NotUtf8};
    }
    if (text.starts_with(kByteOrderMark)) {
        text.remove_prefix(kByteOrderMark.size());
    }
    std::vector<SettingsLine> lines;
    std::size_t number = 0;
    while (!text.empty()) {
        // Blank and comment lines are counted too, so a reported number matches the line's place
        // in the text.
        ++number;
        const std::size_t feed = text.find('\n');
        std::string_view line = text.substr(0, feed);
        text.remove_prefix(feed == std::string_view::npos ? text.size() : feed + 1);
        // A carriage return belongs to the line ending only before a feed. One that ends an
        // unterminated last line stays in the value, where value_is_malformed refuses it as
        // trailing white space.
        if (feed != std::string_view::npos && line.ends_with('\r')) {
            line.remove_suffix(1);
        }

        const std::string_view content = trim_white_space(line);
        if (content.empty() || content.front() == '#') {
            continue;
        }
        // The untrimmed line is split, so spaces round a key stay in it for the exact match below.
        // "a=b=c" gives key "a" and value "b=c".
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            return SettingsFileError{SettingsFileErrorKind::Malformed, number};
        }
        const std::string_view key = line.substr(0, equals);
        const std::string_view value = line.substr(equals + 1);
        if (value_is_malformed(value)) {
            return SettingsFileError{SettingsFileErrorKind::Malformed, number};
        }
        if (std::find(known_keys.begin(), known_keys.end(), key) == known_keys.end()) {
            return SettingsFileError{SettingsFileErrorKind::UnknownKey, number};
        }
        // Only known keys get this far and each is stored once, so lines never outgrows known_keys
        // and this linear search is bounded by it.
        const bool repeated = std::any_of(lines.begin(), lines.end(),
                                          [&](const SettingsLine& l) { return l.key == key; });
        if (repeated) {
            return SettingsFileError{SettingsFileErrorKind::RepeatedKey, number};
        }
        lines.push_back({std::string(key), std::string(value), number});
    }
    return lines;
}

}  // namespace velmir
