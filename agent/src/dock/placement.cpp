#include "dock/placement.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmir::agent {
namespace {

int saturate(std::int64_t value) {
    return static_cast<int>(std::clamp<std::int64_t>(value, std::numeric_limits<int>::min(),
                                                     std::numeric_limits<int>::max()));
}

}  // namespace

WorkArea work_area_of(const shell_fw::PhysicalRect& rect) {
    const std::int64_t width = std::max(rect.width, 0);
    const std::int64_t height = std::max(rect.height, 0);
    return {rect.x, rect.y, saturate(rect.x + width), saturate(rect.y + height)};
}

int clamp_into(std::int64_t value, int low, int high) {
    return saturate(std::clamp<std::int64_t>(value, low, std::max(low, high)));
}

shell_fw::PhysicalPosition dock_corner(const WorkArea& area, int size) {
    return {
        saturate(std::max<std::int64_t>(area.left, std::int64_t{area.right} - size - kDockMargin)),
        saturate(std::max<std::int64_t>(area.top, std::int64_t{area.bottom} - size - kDockMargin))};
}

shell_fw::PhysicalPosition clamp_window(shell_fw::PhysicalPosition corner,
                                        shell_fw::PhysicalSize size, const WorkArea& area) {
    const int width = std::max(size.width, 0);
    const int height = std::max(size.height, 0);
    return {clamp_into(corner.x, area.left, saturate(std::int64_t{area.right} - width)),
            clamp_into(corner.y, area.top, saturate(std::int64_t{area.bottom} - height))};
}

shell_fw::PhysicalPosition tools_corner(const shell_fw::PhysicalRect& dock,
                                        shell_fw::PhysicalSize panel, const WorkArea& area) {
    const std::int64_t right = std::int64_t{dock.x} + dock.width;
    const std::int64_t bottom = std::int64_t{dock.y} + dock.height;
    const std::int64_t below = bottom + kToolsGap;
    const std::int64_t above = std::int64_t{dock.y} - panel.height - kToolsGap;
    const bool fits_below = bottom + panel.height + kToolsGap <= area.bottom;
    const std::int64_t y = fits_below || above < area.top ? below : above;
    const std::int64_t x = right - panel.width / 2;
    return {clamp_into(x, area.left, saturate(std::int64_t{area.right} - panel.width)),
            clamp_into(y, area.top, saturate(std::int64_t{area.bottom} - panel.height))};
}

std::optional<int> tools_height_for(double asked) {
    if (!std::isfinite(asked)) return std::nullopt;
    const double clamped = std::clamp(asked, double{kToolsMinHeight}, double{kToolsMaxHeight});
    return static_cast<int>(std::round(clamped));
}

int physical_length(int logical, double scale) {
    const double value = std::round(logical * scale);
    if (!(value < static_cast<double>(std::numeric_limits<int>::max())))
        return std::numeric_limits<int>::max();
    if (value < static_cast<double>(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

}  // namespace velmir::agent
