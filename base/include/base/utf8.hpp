#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmir {

// Well-formed UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing above U+10FFFF. Every
// reader of outside text in the engine uses this one check, so all of them agree on what a text is.
bool is_valid_utf8(std::string_view text) noexcept;

// The sequence that a non-empty text starts with, by the same rules.
struct Utf8Sequence {
    // Well-formed: its 1 to 4 bytes. Otherwise the bytes that one U+FFFD stands for: the longest
    // start of a well-formed sequence there, and at least 1.
    std::size_t length = 1;
    bool well_formed = false;
};

Utf8Sequence utf8_sequence_at(std::string_view text) noexcept;

// The code point of one well-formed sequence (as utf8_sequence_at measures it).
char32_t code_point_of(std::string_view sequence) noexcept;

// Appends the UTF-8 form of a code point (below U+110000, not a surrogate) to any string or
// container of char.
template <class Text>
void append_utf8(Text& out, char32_t code) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

// The bytes as UTF-8, each maximal invalid subsequence replaced by U+FFFD. Text is any string or
// container of char: a SecureString keeps a secret in wiped memory.
template <class Text = std::string>
Text utf8_lossy(std::string_view bytes) {
    constexpr std::string_view replacement = "\xEF\xBF\xBD";
    Text out;
    out.reserve(bytes.size());
    std::size_t at = 0;
    while (at < bytes.size()) {
        const Utf8Sequence sequence = utf8_sequence_at(bytes.substr(at));
        const std::string_view piece =
            sequence.well_formed ? bytes.substr(at, sequence.length) : replacement;
        out.insert(out.end(), piece.begin(), piece.end());
        at += sequence.length;
    }
    return out;
}

}  // namespace velmir
