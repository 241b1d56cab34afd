/*
 * Works out what a selected text asks for and where on the screen it lies. One function reads only
 * as much of the text as it takes to find or rule out the prefix that asks for decryption; the
 * other reduces the text's boxes to one rectangle in whole pixels. Neither keeps state.
 */
#include "desktop/selection_text.hpp"

#include <cmath>
#include <limits>

#include "base/settings_file.hpp"
#include "base/utf8.hpp"

namespace velmir::desktop {
namespace {

// Converting a double outside the target range is undefined, so the ends are pinned first: 3e9
// gives 2147483647. NaN would pass both tests, so callers must keep it out.
std::int32_t saturated(double value) {
    constexpr double lowest = std::numeric_limits<std::int32_t>::min();
    constexpr double highest = std::numeric_limits<std::int32_t>::max();
    if (value <= lowest) return std::numeric_limits<std::int32_t>::min();
    if (value >= highest) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(value);
}

char32_t ascii_lower(char32_t c) {
    return c >= U'A' && c <= U'Z' ? c + (U'a' - U'A') : c;
}

}  // namespace

bool is_zero_width(char32_t c) noexcept {
    return c == 0x200B || c == 0x200C || c == 0x200D || c == 0x2060 || c == 0xFEFF;
}

SelectionMode selection_mode_of(std::string_view text) noexcept {
    constexpr std::u32string_view prefix = U"vel:";
    std::size_t matched = 0;
    std::size_t at = 0;
    while (at < text.size() && matched < prefix.size()) {
        const Utf8Sequence sequence = utf8_sequence_at(text.substr(at));
        // A malformed sequence counts as U+FFFD, which matches nothing in the prefix and so gives
        // Encrypt.
        const char32_t c =
            sequence.well_formed ? code_point_of(text.substr(at, sequence.length)) : 0xFFFD;
        at += sequence.length;
        if (is_zero_width(c)) continue;
        // White space is skipped only before the first match: "  VEL:" is Decrypt, "v el:" is
        // Encrypt.
        if (matched == 0 && is_unicode_white_space(c)) continue;
        if (ascii_lower(c) != prefix[matched]) return SelectionMode::Encrypt;
        ++matched;
    }
    return matched == prefix.size() ? SelectionMode::Decrypt : SelectionMode::Encrypt;
}

std::optional<ScreenRect> anchor_of(std::span<const ExtentBox> boxes) noexcept {
    std::optional<ScreenRect> anchor;
    for (const ExtentBox& box : boxes) {
        if (!std::isfinite(box.x) || !std::isfinite(box.y) || !std::isfinite(box.width) ||
            !std::isfinite(box.height)) {
            continue;
        }
        const ScreenRect rect{saturated(std::floor(box.x)), saturated(std::floor(box.y)),
                              saturated(std::ceil(box.x + box.width)),
                              saturated(std::ceil(box.y + box.height))};
        // The last box with an area wins. A box at x 10.2 with width 5.5 spans 10 to 16, rounded
        // outwards so that it covers the text.
        if (rect.right > rect.left && rect.bottom > rect.top) anchor = rect;
    }
    return anchor;
}

}  // namespace velmir::desktop
