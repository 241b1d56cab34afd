#pragma once
// Where the popup goes, in physical pixels, inside one monitor's work area.

#include "assist/assist_view.hpp"
#include "desktop/screen_place.hpp"

namespace velmir::agent::assist {

struct PopupBox {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const PopupBox&, const PopupBox&) = default;
};

// The kind's (or a) logical size times the scale, rounded half away from zero, saturated (a scale
// that is not a number counts as 1).
PopupBox popup_size(ViewKind kind, double scale) noexcept;
PopupBox popup_size(ViewSize logical, double scale) noexcept;

// Centred on the anchor's right edge, 8 px below it, or above when it does not fit below but
// does above; then clamped into the work area (left .. max(left, right - width), the same down).
PopupBox place_by_anchor(PopupBox size, desktop::ScreenRect anchor,
                         desktop::ScreenRect work) noexcept;
// Where the user dragged it, pulled back into the work area.
PopupBox keep_dragged(PopupBox size, int x, int y, desktop::ScreenRect work) noexcept;

inline constexpr desktop::ScreenRect kFallbackWorkArea{0, 0, 1920, 1080};

}  // namespace velmir::agent::assist
