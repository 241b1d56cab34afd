#pragma once

#include <string_view>

#include "base/utf8.hpp"

namespace velmir::engine {

// The last run of non-whitespace characters (Unicode White_Space) of valid UTF-8 text,
// trailing whitespace ignored; empty when there is none.
std::string_view last_word(std::string_view utf8);

}  // namespace velmir::engine
