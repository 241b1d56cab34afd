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

// The first byte at or after `from` that a JSON writer must escape: a quotation mark, a reverse
// solidus or a byte below 0x20; `end` when there is none.
const char* find_escape_byte(const char* from, const char* end) noexcept;

}  // namespace velmir
