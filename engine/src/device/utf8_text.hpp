#pragma once

#include <string>
#include <string_view>

namespace velmir::engine {

// The code point of one well-formed UTF-8 sequence (as utf8_sequence_at measures it).
char32_t code_point_of(std::string_view sequence);

// The bytes as UTF-8, each maximal invalid subsequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The last run of non-whitespace characters (Unicode White_Space) of valid UTF-8 text,
// trailing whitespace ignored; empty when there is none.
std::string_view last_word(std::string_view utf8);

}  // namespace velmir::engine
