#pragma once
// What a glance at a selection tells: whether it looks like a text token, and where on screen
// it ends. Pure rules, the same whichever bus the selection came through.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "desktop/screen_place.hpp"

namespace velmir::desktop {

// Decrypt: the selection looks like a text token; encrypt: anything else.
enum class SelectionMode : std::uint8_t { Encrypt, Decrypt };

// The invisible characters that ride along in copied text: U+200B, U+200C, U+200D, U+2060 and
// U+FEFF.
bool is_zero_width(char32_t code_point) noexcept;

// Decrypt when the text, with every zero-width character removed and its leading white space
// dropped, begins with "VEL:" in any ASCII letter case. Makes no copy of the (secret) text.
SelectionMode selection_mode_of(std::string_view text) noexcept;

// A box around some text as an accessibility interface reports it, in screen pixels.
struct ExtentBox {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

// The anchor of a selection: the last box that makes a non-empty rectangle (left and top
// rounded down, right and bottom up, each saturated to 32 bits; boxes with an infinite or
// undefined value skipped). None when no box does.
std::optional<ScreenRect> anchor_of(std::span<const ExtentBox> boxes) noexcept;

}  // namespace velmir::desktop
