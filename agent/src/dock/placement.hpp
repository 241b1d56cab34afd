#pragma once
// Where the Dock and the tools panel go, in physical pixels inside one monitor's work area, and the
// heights the panel takes.

#include <cstdint>
#include <optional>

#include "app/work_area_place.hpp"
#include "shell-fw/screen.hpp"

namespace velmir::agent::dock {

inline constexpr int kDockMargin = 16;  // from the work area's corner
inline constexpr int kToolsGap = 10;    // between the Dock and the panel
inline constexpr int kToolsMinHeight = 200;
inline constexpr int kToolsMaxHeight = 520;
inline constexpr int kToolsStartHeight = 340;

// The corner of a window of `size` x `size` 16 pixels in from the bottom-right of the area.
shell_fw::PhysicalPosition dock_corner(const app::WorkArea& area, int size);
// The panel of `panel` physical pixels beside the Dock's outer rectangle: below it when it fits
// (or when above would leave the area), else above, 10 pixels away; its middle at the Dock's
// right edge.
shell_fw::PhysicalPosition tools_corner(const shell_fw::PhysicalRect& dock,
                                        shell_fw::PhysicalSize panel, const app::WorkArea& area);

// The height the page asked for, clamped to 200..520 and rounded half away from zero; none for a
// value that is not finite.
std::optional<int> tools_height_for(double asked);

}  // namespace velmir::agent::dock
