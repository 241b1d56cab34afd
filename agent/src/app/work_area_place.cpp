#include "app/work_area_place.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmir::agent::app {
namespace {

int saturate(std::int64_t value) noexcept {
    return static_cast<int>(std::clamp<std::int64_t>(value, std::numeric_limits<int>::min(),
                                                     std::numeric_limits<int>::max()));
}

}  // namespace

WorkArea work_area_of(const shell_fw::PhysicalRect& rect) noexcept {
    const std::int64_t width = std::max(rect.width, 0);
    const std::int64_t height = std::max(rect.height, 0);
    return {rect.x, rect.y, saturate(rect.x + width), saturate(rect.y + height)};
}

int clamp_into(std::int64_t value, int low, int high) noexcept {
    return saturate(std::clamp<std::int64_t>(value, low, std::max(low, high)));
}

shell_fw::PhysicalPosition clamp_window(shell_fw::PhysicalPosition corner,
                                        shell_fw::PhysicalSize size,
                                        const WorkArea& area) noexcept {
    const int width = std::max(size.width, 0);
    const int height = std::max(size.height, 0);
    return {clamp_into(corner.x, area.left, saturate(std::int64_t{area.right} - width)),
            clamp_into(corner.y, area.top, saturate(std::int64_t{area.bottom} - height))};
}

shell_fw::PhysicalPosition place_beside(const WorkArea& anchor, shell_fw::PhysicalSize size,
                                        int gap, const WorkArea& area) noexcept {
    const std::int64_t below = std::int64_t{anchor.bottom} + gap;
    const std::int64_t above = std::int64_t{anchor.top} - size.height - gap;
    const bool fits_below = below + size.height <= area.bottom;
    const std::int64_t y = fits_below || above < area.top ? below : above;
    const std::int64_t x = std::int64_t{anchor.right} - size.width / 2;
    return {clamp_into(x, area.left, saturate(std::int64_t{area.right} - size.width)),
            clamp_into(y, area.top, saturate(std::int64_t{area.bottom} - size.height))};
}

int physical_length(int logical, double scale) noexcept {
    if (std::isnan(scale)) return logical;
    if (logical == 0) return 0;
    const double value = std::round(logical * scale);
    if (!(value < static_cast<double>(std::numeric_limits<int>::max())))
        return std::numeric_limits<int>::max();
    if (value < static_cast<double>(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

}  // namespace velmir::agent::app
