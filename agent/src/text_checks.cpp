/*
 * Checks and trims outside text without allocating: the trim returns a view into the caller's
 * bytes. Trimming and the name check walk UTF-8 one sequence at a time through code_point, which
 * does no validation itself, so check_display_name validates before it walks.
 */
#include "text_checks.hpp"

#include <algorithm>

#include "base/settings_file.hpp"
#include "base/utf8.hpp"
#include "limits.hpp"

namespace velmir::agent {
namespace {

// Needs one whole, well-formed sequence, never an empty one. The mask strips the length bits from
// the lead byte, then each following byte adds six bits: C3 A9 gives 3, then 3 * 64 + 0x29 = 0xE9.
char32_t code_point(std::string_view sequence) noexcept {
    const auto lead = static_cast<unsigned char>(sequence.front());
    if (sequence.size() == 1) return lead;
    const unsigned lead_bits = sequence.size() == 2 ? 0x1Fu : sequence.size() == 3 ? 0x0Fu : 0x07u;
    char32_t value = lead & lead_bits;
    for (std::size_t i = 1; i < sequence.size(); ++i) {
        value = (value << 6) | (static_cast<unsigned char>(sequence[i]) & 0x3Fu);
    }
    return value;
}

// The length of the well-formed sequence that ends `text`.
std::size_t last_sequence_length(std::string_view text) noexcept {
    // `text` must not be empty, or this wraps round. Stepping back over continuation bytes
    // (10xxxxxx) finds the lead: a text ending in E2 80 83 gives 3.
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0u) == 0x80u) --start;
    return text.size() - start;
}

}  // namespace

std::string_view trim_unicode_white_space(std::string_view text) noexcept {
    while (!text.empty()) {
        const std::size_t length = utf8_sequence_at(text).length;
        if (!is_unicode_white_space(code_point(text.substr(0, length)))) break;
        text.remove_prefix(length);
    }
    while (!text.empty()) {
        const std::size_t length = last_sequence_length(text);
        if (!is_unicode_white_space(code_point(text.substr(text.size() - length)))) break;
        text.remove_suffix(length);
    }
    return text;
}

bool check_https_url(std::string_view text) noexcept {
    if (text.size() <= 8 || !text.starts_with("https://")) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        // Bytes above 0x7F fail whether char is signed or not: they are either negative or over
        // 0x7E.
        return c >= 0x21 && c <= 0x7E && c != '#' && c != '?' && c != '@' && c != '\\';
    });
}

bool check_display_name(std::string_view text) noexcept {
    if (text.empty() || !is_valid_utf8(text)) return false;
    // Trimming only cuts the ends, so an equal size means an equal text.
    if (trim_unicode_white_space(text).size() != text.size()) return false;
    std::size_t units = 0;
    while (!text.empty()) {
        const std::size_t length = utf8_sequence_at(text).length;
        const char32_t c = code_point(text.substr(0, length));
        text.remove_prefix(length);
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == '"' || c == '\\') return false;
        // Code points above U+FFFF take a surrogate pair in UTF-16, so 50 emoji such as U+1F600
        // already count as 100 units.
        units += c > 0xFFFF ? 2 : 1;
    }
    return units <= limits::kDisplayNameUnits;
}

}  // namespace velmir::agent
