#pragma once

#include <string_view>

namespace velmir {

// Whole-text class tests, run sixteen bytes at a time: the pipe's large fields pass through them,
// so they decide how fast a request is checked and a reply written.

// Every byte is printable ASCII (0x21 to 0x7E).
bool all_printable(std::string_view text) noexcept;

// Every byte is a base64url character (A-Z, a-z, 0-9, '-', '_').
bool all_base64url(std::string_view text) noexcept;

// The first byte at or after `from` that a JSON string body cannot take as it stands: a quotation
// mark, a reverse solidus, a byte below 0x20 or a byte of 0x80 or above; `end` when there is none.
const char* find_string_stop(const char* from, const char* end) noexcept;

// Whether a JSON writer must escape this byte inside a string: a quotation mark, a reverse
// solidus or a byte below 0x20.
constexpr bool json_escapes(unsigned char byte) noexcept {
    return byte < 0x20 || byte == '"' || byte == '\\';
}

// Whether no byte of `text` needs a JSON escape: proves, at compile time, that a text made only of
// these characters may be written into a JSON string as it stands.
constexpr bool free_of_json_escapes(std::string_view text) noexcept {
    for (const char c : text) {
        if (json_escapes(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// The first byte at or after `from` that a JSON writer must escape (json_escapes); `end` when
// there is none.
const char* find_escape_byte(const char* from, const char* end) noexcept;

}  // namespace velmir
