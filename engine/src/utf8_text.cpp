/*
 * Decodes UTF-8 strictly, one sequence at a time, to replace malformed bytes and to find the last
 * word of a text. Both public functions walk the input with decode_at, which reports either a code
 * point or how many bytes to skip, at least one, so the walks always advance.
 */
#include "utf8_text.hpp"

#include <optional>

namespace velmir::engine {
namespace {

// U+FFFD, the replacement character, in UTF-8.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

struct Decoded {
    char32_t code_point;
    std::size_t length;
};

// The well-formed sequence at `at` (no overlong forms, surrogates or values above U+10FFFF), or
// the length of its maximal invalid prefix, at least 1, as a failure.
std::optional<Decoded> decode_at(std::string_view text, std::size_t at, std::size_t& invalid) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char lead = byte(0);
    invalid = 1;
    if (lead < 0x80) return Decoded{lead, 1};
    std::size_t length = 0;
    // These bounds apply to the second byte only. Narrowing them excludes overlong forms after E0
    // and F0, surrogates after ED, and values above U+10FFFF after F4.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return std::nullopt;
    }
    // Keeps the lead's payload bits: masks 0x1F, 0x0F and 0x07 for lengths 2, 3 and 4. E2 82 AC
    // starts as 2, becomes 0x82, then 0x20AC.
    char32_t code_point = lead & (0xFF >> (length + 1));
    for (std::size_t i = 1; i < length; ++i) {
        if (at + i >= text.size()) return std::nullopt;
        const unsigned char next = byte(i);
        const unsigned char min = i == 1 ? low : 0x80;
        const unsigned char max = i == 1 ? high : 0xBF;
        if (next < min || next > max) return std::nullopt;
        code_point = (code_point << 6) | (next & 0x3F);
        // Counts the bytes accepted so far. In E2 82 41 the third byte fails with `invalid` at 2,
        // so the caller skips two bytes and reads 41 afresh as "A".
        invalid = i + 1;
    }
    return Decoded{code_point, length};
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    // Only a starting size: a single invalid byte grows to three in the output.
    out.reserve(bytes.size());
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::size_t invalid = 1;
        if (const auto decoded = decode_at(bytes, at, invalid)) {
            out.append(bytes.substr(at, decoded->length));
            at += decoded->length;
        } else {
            out.append(kReplacement);
            at += invalid;
        }
    }
    return out;
}

// Returns a view into the input, empty when there is no word. Malformed bytes count as word
// characters. For "ab cd " the start moves to 3 and the end to 5, giving "cd".
std::string_view last_word(std::string_view utf8) {
    std::size_t word_start = 0;
    std::size_t word_end = 0;
    bool in_word = false;
    std::size_t at = 0;
    while (at < utf8.size()) {
        std::size_t invalid = 1;
        const auto decoded = decode_at(utf8, at, invalid);
        const std::size_t length = decoded ? decoded->length : invalid;
        const bool space = decoded && is_white_space(decoded->code_point);
        if (!space && !in_word) word_start = at;
        // Left alone on white space, so trailing blanks do not extend the word.
        if (!space) word_end = at + length;
        in_word = !space;
        at += length;
    }
    return utf8.substr(word_start, word_end - word_start);
}

}  // namespace velmir::engine
