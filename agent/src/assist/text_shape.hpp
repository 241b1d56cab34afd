#pragma once
// What the flow reads off a whole selection: its blank margins, which stay where they are when
// the token replaces the text between them, and whether that text is a token.

#include <optional>
#include <string>
#include <string_view>

#include "base/secure_bytes.hpp"

namespace velmir::agent::assist {

// Three consecutive parts of a text: blanks, the core, blanks. Blanks are Unicode white space
// and the zero-width characters U+200B, U+200C, U+200D, U+2060, U+FEFF. A text of blanks only
// is all lead.
struct BlankMargins {
    std::string_view lead;
    std::string_view core;
    std::string_view trail;
};
BlankMargins split_blank_margins(std::string_view text) noexcept;

// The text a decryption sends for a selection's core when the core is a token: the zero-width
// characters removed, white space trimmed, seven ':'-separated parts ("vel" in any case, a
// version 1..4294967295 in canonical decimal, parts of 22, 22, any, 16 and 22 characters of
// A-Z a-z 0-9 '-' '_'), written with the prefix "VEL:" in capitals. None for anything else.
std::optional<SecureString> token_of(std::string_view core);

}  // namespace velmir::agent::assist
