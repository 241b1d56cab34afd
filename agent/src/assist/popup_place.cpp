#include "assist/popup_place.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace velmir::agent::assist {
namespace {

int scaled(int logical, double scale) noexcept {
    const double value = std::round(static_cast<double>(logical) * scale);
    if (std::isnan(value)) return 0;
    if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<int>(value);
}

int clamp_edge(std::int64_t at, std::int64_t low, std::int64_t high_edge, std::int64_t size) {
    return static_cast<int>(std::clamp(at, low, std::max(low, high_edge - size)));
}

}  // namespace

PopupBox popup_size(ViewKind kind, double scale) noexcept {
    const ViewSize logical = view_size(kind);
    return {0, 0, scaled(logical.width, scale), scaled(logical.height, scale)};
}

PopupBox place_by_anchor(PopupBox size, desktop::ScreenRect anchor,
                         desktop::ScreenRect work) noexcept {
    const std::int64_t w = size.width;
    const std::int64_t h = size.height;
    const std::int64_t x0 = std::int64_t{anchor.right} - w / 2;
    const std::int64_t below = std::int64_t{anchor.bottom} + 8;
    const std::int64_t above = std::int64_t{anchor.top} - h - 8;
    const std::int64_t y0 = (below + h > work.bottom && above >= work.top) ? above : below;
    size.x = clamp_edge(x0, work.left, work.right, w);
    size.y = clamp_edge(y0, work.top, work.bottom, h);
    return size;
}

PopupBox keep_dragged(PopupBox size, int x, int y, desktop::ScreenRect work) noexcept {
    size.x = clamp_edge(x, work.left, work.right, size.width);
    size.y = clamp_edge(y, work.top, work.bottom, size.height);
    return size;
}

}  // namespace velmir::agent::assist
