#pragma once
// Rectangles in physical pixels inside one monitor's work area, for every window the agent places
// itself (the Dock, the tools panel, the Desktop Assist popup). Every placement ends with the same
// clamp: left .. max(left, right - width), top .. max(top, bottom - height), so a window larger
// than the area keeps its top-left corner inside it.

#include <cstdint>

#include "shell-fw/screen.hpp"

namespace velmir::agent::app {

// Edges in physical pixels; right and bottom lie just outside.
struct WorkArea {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    friend bool operator==(const WorkArea&, const WorkArea&) = default;
};

// A negative width or height counts as 0; right and bottom saturate.
WorkArea work_area_of(const shell_fw::PhysicalRect& rect) noexcept;

int clamp_into(std::int64_t value, int low, int high) noexcept;

// The window's corner pulled fully into the area (negative sizes count as 0).
shell_fw::PhysicalPosition clamp_window(shell_fw::PhysicalPosition corner,
                                        shell_fw::PhysicalSize size, const WorkArea& area) noexcept;

// A window of `size` beside an anchor (its edges): below it when it fits there or when above
// would leave the area, else above, `gap` pixels away; its middle at the anchor's right edge;
// then pulled into the area.
shell_fw::PhysicalPosition place_beside(const WorkArea& anchor, shell_fw::PhysicalSize size,
                                        int gap, const WorkArea& area) noexcept;

// round(logical x scale), half away from zero, saturated. A scale that is not a number was never
// read: the length stays logical, as for a scale that cannot be read at all.
int physical_length(int logical, double scale) noexcept;

}  // namespace velmir::agent::app
