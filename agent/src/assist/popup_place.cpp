/*
 * Turns a view's logical size into a physical box, then sets the box's corner from the anchor or
 * from where the user dragged it. Both placing functions overwrite x and y and keep the width and
 * height.
 */
#include "assist/popup_place.hpp"

#include "app/work_area_place.hpp"

namespace velmir::agent::assist {
namespace {

constexpr int kAnchorGap = 8;

app::WorkArea edges_of(desktop::ScreenRect rect) noexcept {
    return {rect.left, rect.top, rect.right, rect.bottom};
}

}  // namespace

PopupBox popup_size(ViewKind kind, double scale) noexcept {
    return popup_size(view_size(kind), scale);
}

PopupBox popup_size(ViewSize logical, double scale) noexcept {
    // The corner stays 0,0 until a placing function sets it. A logical width of 215 at scale 1.5
    // gives 322.5, so 323 pixels.
    return {0, 0, app::physical_length(logical.width, scale),
            app::physical_length(logical.height, scale)};
}

PopupBox place_by_anchor(PopupBox size, desktop::ScreenRect anchor,
                         desktop::ScreenRect work) noexcept {
    const shell_fw::PhysicalPosition at =
        app::place_beside(edges_of(anchor), {size.width, size.height}, kAnchorGap, edges_of(work));
    size.x = at.x;
    size.y = at.y;
    return size;
}

PopupBox keep_dragged(PopupBox size, int x, int y, desktop::ScreenRect work) noexcept {
    const shell_fw::PhysicalPosition at =
        app::clamp_window({x, y}, {size.width, size.height}, edges_of(work));
    size.x = at.x;
    size.y = at.y;
    return size;
}

}  // namespace velmir::agent::assist
