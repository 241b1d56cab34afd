/*
 * Splits a selection into blank margins and core, and brings a core shaped like a token to one
 * spelling. Both jobs walk the text through decode, which reports how many bytes to step, so a cut
 * never falls inside a well-formed character. The margins are views into the caller's text, which
 * must outlive them, while a token is built from a cleaned copy.
 */
#include "assist/text_shape.hpp"

#include <array>
#include <cstdint>

namespace velmir::agent::assist {
namespace {

// One code point of UTF-8 at `at`; a malformed byte counts as itself (never a blank).
char32_t decode(std::string_view text, std::size_t at, std::size_t& length) noexcept {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t count = 1;
    char32_t value = lead;
    if (lead >= 0xF0 && lead < 0xF8) {
        count = 4;
        value = lead & 0x07U;
    } else if (lead >= 0xE0) {
        count = 3;
        value = lead & 0x0FU;
    } else if (lead >= 0xC0) {
        count = 2;
        value = lead & 0x1FU;
    }
    // A stray continuation byte, or a sequence cut off by the end of the text, takes one byte, so
    // the callers' loops still advance and nothing is read past the end.
    if (count == 1 || at + count > text.size()) {
        length = 1;
        return lead < 0x80 ? lead : 0xFFFD;
    }
    for (std::size_t i = 1; i < count; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0U) != 0x80U) {
            length = 1;
            return 0xFFFD;
        }
        // Each continuation byte adds six bits: E2 80 8B gives 0x2, then 0x80, then 0x200B, a
        // zero-width character.
        value = (value << 6U) | (next & 0x3FU);
    }
    length = count;
    return value;
}

bool is_white_space(char32_t c) noexcept {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

bool is_zero_width(char32_t c) noexcept {
    return c == 0x200B || c == 0x200C || c == 0x200D || c == 0x2060 || c == 0xFEFF;
}

bool is_blank(char32_t c) noexcept {
    return is_white_space(c) || is_zero_width(c);
}

// Where the trailing run of code points matching `pred` starts.
template <class Pred>
std::size_t trailing_start(std::string_view text, Pred pred) noexcept {
    // The scan runs forward because decode needs a character's first byte. A start equal to the
    // text's size means no run is open: for "a b" and two spaces it goes 5, 1, 5, 3.
    std::size_t start = text.size();
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t length = 1;
        const char32_t c = decode(text, at, length);
        if (pred(c)) {
            if (start == text.size()) start = at;
        } else {
            start = text.size();
        }
        at += length;
    }
    return start;
}

template <class Pred>
std::size_t leading_end(std::string_view text, Pred pred) noexcept {
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t length = 1;
        if (!pred(decode(text, at, length))) break;
        at += length;
    }
    return at;
}

bool token_character(char c) noexcept {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

bool canonical_version(std::string_view part) noexcept {
    // Ten digits at most keep the sum far below the 64-bit limit; 4294967296 also has ten and
    // falls to the range check.
    if (part.empty() || part.size() > 10 || part[0] == '0') return false;
    std::uint64_t value = 0;
    for (const char c : part) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value >= 1 && value <= 0xFFFFFFFFULL;
}

}  // namespace

BlankMargins split_blank_margins(std::string_view text) noexcept {
    const std::size_t lead_end = leading_end(text, is_blank);
    const std::string_view rest = text.substr(lead_end);
    const std::size_t trail_start = trailing_start(rest, is_blank);
    // For " hi " the lead ends at 1 and the trail starts at 2 within the rest. With blanks only,
    // the rest is empty, and so are core and trail.
    return {text.substr(0, lead_end), rest.substr(0, trail_start), rest.substr(trail_start)};
}

std::optional<SecureString> token_of(std::string_view core) {
    SecureString cleaned;
    cleaned.reserve(core.size());
    for (std::size_t at = 0; at < core.size();) {
        std::size_t length = 1;
        const char32_t c = decode(core, at, length);
        if (!is_zero_width(c)) cleaned.append(core.substr(at, length));
        at += length;
    }
    std::string_view t(cleaned.data(), cleaned.size());
    // With the zero-width characters gone, trimming white space alone reaches the token's ends.
    t.remove_prefix(leading_end(t, is_white_space));
    t = t.substr(0, trailing_start(t, is_white_space));
    if (t.size() < 4) return std::nullopt;

    std::array<std::string_view, 7> parts{};
    std::size_t count = 0;
    std::size_t from = 0;
    for (;;) {
        const std::size_t colon = t.find(':', from);
        // An eighth part is refused before it could be written past the array.
        if (count == parts.size()) return std::nullopt;
        parts[count++] = t.substr(from, colon == std::string_view::npos ? colon : colon - from);
        if (colon == std::string_view::npos) break;
        from = colon + 1;
    }
    if (count != parts.size()) return std::nullopt;
    const std::string_view prefix = parts[0];
    // Setting bit 0x20 folds case: 'V' is 0x56 and becomes 0x76, 'v'.
    if (prefix.size() != 3 || (prefix[0] | 0x20) != 'v' || (prefix[1] | 0x20) != 'e' ||
        (prefix[2] | 0x20) != 'l')
        return std::nullopt;
    if (!canonical_version(parts[1])) return std::nullopt;
    if (parts[2].size() != 22 || parts[3].size() != 22 || parts[5].size() != 16 ||
        parts[6].size() != 22)
        return std::nullopt;
    // White space left inside the core is refused here; an empty fifth part passes.
    for (std::size_t i = 1; i < parts.size(); ++i) {
        for (const char c : parts[i]) {
            if (!token_character(c)) return std::nullopt;
        }
    }
    // The prefix is known to be three characters, so offset 4 is just past its colon.
    SecureString token("VEL:");
    token.append(t.substr(4));
    return token;
}

}  // namespace velmir::agent::assist
