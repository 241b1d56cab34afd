#pragma once
// The screen the windows live on: its monitors, the work area of each (the part the window
// manager leaves free of panels and docks) and the mouse pointer, all in physical pixels. Safe
// from any thread: the answers come from the event loop.

#include <cstdint>
#include <vector>

#include "base/result.hpp"
#include "shell-fw/app.hpp"
#include "shell-fw/window.hpp"

namespace velmir::shell_fw {

struct PhysicalRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool contains(PhysicalPosition point) const noexcept {
        return point.x >= x && point.y >= y && point.x - x < width && point.y - y < height;
    }
    friend bool operator==(const PhysicalRect&, const PhysicalRect&) = default;
};

struct MonitorInfo {
    PhysicalRect bounds;
    PhysicalRect work_area;
    double scale = 1.0;
    bool primary = false;
};

enum class ScreenError : std::uint8_t {
    NotRunning,  // the event loop is not running
    NoMonitor,   // no monitor answers the question
    NoPointer,   // the pointer's position cannot be read
};

// Every monitor, the primary one first.
Result<std::vector<MonitorInfo>, ScreenError> monitors(const AppHandle& app);
// The monitor whose bounds hold the point; NoMonitor when none does.
Result<MonitorInfo, ScreenError> monitor_at(const AppHandle& app, PhysicalPosition point);
// The monitor that shares the most area with the rectangle, else the one closest to it.
Result<MonitorInfo, ScreenError> monitor_nearest(const AppHandle& app, PhysicalRect rect);
// The primary monitor, or the first one when the display names none.
Result<MonitorInfo, ScreenError> primary_monitor(const AppHandle& app);
Result<PhysicalPosition, ScreenError> pointer_position(const AppHandle& app);
// Whether a mouse button is down, pressed in any program's window: on X11 the server tells; a
// display that tells only of the app's own windows (Wayland) answers for those.
Result<bool, ScreenError> pointer_button_held(const AppHandle& app);

// The nearest monitor to a rectangle among `monitors` (the rule of monitor_nearest, kept apart so
// it can be checked on any layout).
const MonitorInfo* nearest_of(const std::vector<MonitorInfo>& monitors, PhysicalRect rect);

}  // namespace velmir::shell_fw
