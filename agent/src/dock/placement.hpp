#pragma once
// Where the Dock and the tools panel go, in physical pixels inside one monitor's work area. Every
// placement ends with the same clamp: left .. max(left, right - width), top .. max(top, bottom -
// height), so a window larger than the area keeps its top-left corner inside it.

#include <cstdint>
#include <optional>

#include "shell-fw/screen.hpp"

namespace velmir::agent {

inline constexpr int kDockMargin = 16;  // from the work area's corner
inline constexpr int kToolsGap = 10;    // between the Dock and the panel
inline constexpr int kToolsMinHeight = 200;
inline constexpr int kToolsMaxHeight = 520;
inline constexpr int kToolsStartHeight = 340;

struct WorkArea {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    friend bool operator==(const WorkArea&, const WorkArea&) = default;
};

// A negative width or height counts as 0; right and bottom saturate.
WorkArea work_area_of(const shell_fw::PhysicalRect& rect);

int clamp_into(std::int64_t value, int low, int high);

// The corner of a window of `size` x `size` 16 pixels in from the bottom-right of the area.
shell_fw::PhysicalPosition dock_corner(const WorkArea& area, int size);
// The window's corner pulled fully into the area (negative sizes count as 0).
shell_fw::PhysicalPosition clamp_window(shell_fw::PhysicalPosition corner,
                                        shell_fw::PhysicalSize size, const WorkArea& area);

// The panel of `panel` physical pixels beside the Dock's outer rectangle: below it when it fits
// (or when above would leave the area), else above, 10 pixels away; its middle at the Dock's
// right edge.
shell_fw::PhysicalPosition tools_corner(const shell_fw::PhysicalRect& dock,
                                        shell_fw::PhysicalSize panel, const WorkArea& area);

// The height the page asked for, clamped to 200..520 and rounded half away from zero; none for a
// value that is not finite.
std::optional<int> tools_height_for(double asked);

// round(logical x scale), saturated.
int physical_length(int logical, double scale);

}  // namespace velmir::agent
