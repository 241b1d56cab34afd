/*
 * Computes the Dock's corner in 64 bits, leaves the panel's to place_beside, and turns an asked
 * height into whole pixels.
 */
#include "dock/placement.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmir::agent::dock {
namespace {

int saturate(std::int64_t value) {
    return static_cast<int>(std::clamp<std::int64_t>(value, std::numeric_limits<int>::min(),
                                                     std::numeric_limits<int>::max()));
}

}  // namespace

// An area from 0, 0 to 1920, 1040 and a size of 44 give 1860, 980. Where size and margin don't
// fit, the area's left or top edge is used.
shell_fw::PhysicalPosition dock_corner(const app::WorkArea& area, int size) {
    return {
        saturate(std::max<std::int64_t>(area.left, std::int64_t{area.right} - size - kDockMargin)),
        saturate(std::max<std::int64_t>(area.top, std::int64_t{area.bottom} - size - kDockMargin))};
}

shell_fw::PhysicalPosition tools_corner(const shell_fw::PhysicalRect& dock,
                                        shell_fw::PhysicalSize panel, const app::WorkArea& area) {
    return app::place_beside(app::work_area_of(dock), panel, kToolsGap, area);
}

std::optional<int> tools_height_for(double asked) {
    // NaN would pass through the clamp, and casting it to int is undefined.
    if (!std::isfinite(asked)) return std::nullopt;
    const double clamped = std::clamp(asked, double{kToolsMinHeight}, double{kToolsMaxHeight});
    return static_cast<int>(std::round(clamped));
}

}  // namespace velmir::agent::dock
