#pragma once

#include <cstddef>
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

}  // namespace velmir
