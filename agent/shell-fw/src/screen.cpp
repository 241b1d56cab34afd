/*
 * Reads the monitors, their work areas and the pointer from GDK and the X11 root window, and
 * reports them in device pixels. Each public query that takes an AppHandle hands its reading to
 * on_main, which runs it through the core's call_on_main. Nothing is cached: the monitor queries
 * call read_monitors anew, which puts the primary monitor first, and primary_monitor and the ties
 * in nearest_of depend on that order. nearest_of itself only computes over the list it is given.
 */
#include "shell-fw/screen.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>

#include "app_core.hpp"

namespace velmir::shell_fw {
namespace {

// Callers do their arithmetic in 64 bits and narrow it here, so 1500000000 at scale 2 becomes
// 2147483647 instead of overflowing an int.
int saturate(std::int64_t value) {
    return static_cast<int>(std::clamp<std::int64_t>(value, std::numeric_limits<int>::min(),
                                                     std::numeric_limits<int>::max()));
}

// The toolkit counts in its own units, the device pixels divided by the monitor's scale.
PhysicalRect physical(const GdkRectangle& area, int scale) {
    // At scale 2, an area at x 1920 with width 1280 becomes x 3840 with width 2560.
    return {saturate(std::int64_t{area.x} * scale), saturate(std::int64_t{area.y} * scale),
            saturate(std::int64_t{area.width} * scale),
            saturate(std::int64_t{area.height} * scale)};
}

// One CARDINAL property of the root window, as longs (Xlib's format-32 unit); empty when absent.
std::vector<long> root_cardinals(Display* x11, const char* name) {
    std::vector<long> values;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long left = 0;
    unsigned char* data = nullptr;
    // True asks for an existing atom only; a name the X server has never seen cannot be a property
    // of the root window either.
    const Atom atom = XInternAtom(x11, name, True);
    if (atom == 0) return values;
    // The length 1024 counts 32-bit items, so at most 1024 values are read, enough for the work
    // areas of 256 desktops.
    if (XGetWindowProperty(x11, DefaultRootWindow(x11), atom, 0, 1024, False, XA_CARDINAL, &type,
                           &format, &count, &left, &data) == Success &&
        data != nullptr && type == XA_CARDINAL && format == 32) {
        const long* longs = reinterpret_cast<const long*>(data);
        values.assign(longs, longs + count);
    }
    // Xlib can hand out a buffer even when the type or format is not the expected one, so it is
    // freed whatever the check above said.
    if (data != nullptr) XFree(data);
    return values;
}

// The window manager's work area of the current desktop (_NET_WORKAREA), in screen pixels. The
// toolkit's own answer ignores it unless the window manager also announces that it supports it,
// and only for the primary monitor; read it straight from the root window instead.
std::optional<PhysicalRect> x11_work_area(GdkDisplay* display) {
    if (!GDK_IS_X11_DISPLAY(display)) return std::nullopt;
    Display* x11 = gdk_x11_display_get_xdisplay(display);
    const std::vector<long> areas = root_cardinals(x11, "_NET_WORKAREA");
    const std::vector<long> current = root_cardinals(x11, "_NET_CURRENT_DESKTOP");
    // A negative number turns into a huge index here and is caught by the range check below.
    std::size_t desktop = current.empty() ? 0 : static_cast<std::size_t>(current[0]);
    if (areas.size() < 4) return std::nullopt;
    // Four values per desktop: with eight values, desktop 1 starts at index 4, while desktop 2 is
    // out of range and falls back to desktop 0.
    if (desktop >= areas.size() / 4) desktop = 0;
    const long* area = &areas[desktop * 4];
    // With no usable size, describe keeps the work area that GDK gives.
    if (area[2] <= 0 || area[3] <= 0) return std::nullopt;
    return PhysicalRect{saturate(area[0]), saturate(area[1]), saturate(area[2]), saturate(area[3])};
}

// The common part of both rectangles, none when they only touch. A monitor at (1920, 0) of
// 1920x1080 and a work area at (0, 32) of 3840x1048 give (1920, 32) of 1920x1048.
std::optional<PhysicalRect> intersect(PhysicalRect a, PhysicalRect b) {
    const std::int64_t left = std::max(a.x, b.x);
    const std::int64_t top = std::max(a.y, b.y);
    const std::int64_t right = std::min(std::int64_t{a.x} + a.width, std::int64_t{b.x} + b.width);
    const std::int64_t bottom =
        std::min(std::int64_t{a.y} + a.height, std::int64_t{b.y} + b.height);
    if (right <= left || bottom <= top) return std::nullopt;
    return PhysicalRect{saturate(left), saturate(top), saturate(right - left),
                        saturate(bottom - top)};
}

// GDK's bounds and work area are multiplied by the scale; screen_work_area is already in screen
// pixels and is used as it is.
MonitorInfo describe(GdkMonitor* monitor, bool primary,
                     const std::optional<PhysicalRect>& screen_work_area) {
    const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    GdkRectangle bounds{};
    GdkRectangle work{};
    gdk_monitor_get_geometry(monitor, &bounds);
    gdk_monitor_get_workarea(monitor, &work);
    MonitorInfo info{physical(bounds, scale), physical(work, scale), static_cast<double>(scale),
                     primary};
    // The one rectangle of the whole screen, cut to each monitor; a monitor it misses keeps
    // its bounds.
    if (screen_work_area)
        info.work_area = intersect(info.bounds, *screen_work_area).value_or(info.bounds);
    return info;
}

std::vector<MonitorInfo> read_monitors() {
    std::vector<MonitorInfo> found;
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return found;
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    const int count = gdk_display_get_n_monitors(display);
    // GDK may name no primary monitor; the first one then stands in, so that the list still begins
    // with a primary.
    if (primary == nullptr && count > 0) primary = gdk_display_get_monitor(display, 0);
    const std::optional<PhysicalRect> work_area = x11_work_area(display);
    if (primary != nullptr) found.push_back(describe(primary, true, work_area));
    for (int i = 0; i < count; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        // The primary is already at the front; skipping it here keeps it from being listed twice.
        if (monitor != nullptr && monitor != primary)
            found.push_back(describe(monitor, false, work_area));
    }
    return found;
}

template <class F>
auto on_main(const AppHandle& app, F read) -> decltype(read()) {
    // Two layers of result: an empty answer from call_on_main becomes NotRunning, while the value
    // or error that the reading itself returned passes through.
    auto answer = app.core()->call_on_main(std::move(read));
    if (!answer) return ScreenError::NotRunning;
    return std::move(*answer);
}

std::int64_t overlap(PhysicalRect a, PhysicalRect b) {
    const std::int64_t w =
        std::min<std::int64_t>(std::int64_t{a.x} + a.width, std::int64_t{b.x} + b.width) -
        std::max(a.x, b.x);
    const std::int64_t h =
        std::min<std::int64_t>(std::int64_t{a.y} + a.height, std::int64_t{b.y} + b.height) -
        std::max(a.y, b.y);
    // Both sides must be positive before they are multiplied: rectangles 10 apart on both axes
    // give -10 and -10, whose product would look like an overlap of 100.
    return w > 0 && h > 0 ? w * h : 0;
}

// How far apart two rectangles are, squared; 0 when they touch or overlap.
std::int64_t distance(PhysicalRect a, PhysicalRect b) {
    // The space between two spans on one axis: 0 to 1920 and 2000 to 2100 give 80, in either
    // order.
    auto gap = [](std::int64_t a0, std::int64_t a1, std::int64_t b0, std::int64_t b1) {
        if (a1 < b0) return b0 - a1;
        if (b1 < a0) return a0 - b1;
        return std::int64_t{0};
    };
    const std::int64_t dx = gap(a.x, std::int64_t{a.x} + a.width, b.x, std::int64_t{b.x} + b.width);
    const std::int64_t dy =
        gap(a.y, std::int64_t{a.y} + a.height, b.y, std::int64_t{b.y} + b.height);
    // Left squared because only the order matters: gaps of 30 and 40 give 2500, and no root is
    // needed to compare.
    return dx * dx + dy * dy;
}

}  // namespace

// Picks the monitor sharing the largest area with the rectangle. Null comes back only for an empty
// list; otherwise the pointer leads into `monitors` and is valid no longer than that list. Ties go
// to the earlier monitor, since the comparisons are strict.
const MonitorInfo* nearest_of(const std::vector<MonitorInfo>& monitors, PhysicalRect rect) {
    const MonitorInfo* best = nullptr;
    std::int64_t best_overlap = 0;
    for (const MonitorInfo& monitor : monitors) {
        const std::int64_t shared = overlap(monitor.bounds, rect);
        if (shared > best_overlap) {
            best_overlap = shared;
            best = &monitor;
        }
    }
    if (best != nullptr) return best;
    // An empty rectangle shares no area: the monitor holding its corner, then the closest one.
    for (const MonitorInfo& monitor : monitors)
        if (monitor.bounds.contains({rect.x, rect.y})) return &monitor;
    // Also reached by a rectangle lying off every monitor: one at (2000, 100) beside a single
    // 1920x1080 monitor at the origin has distance 80 squared, 6400.
    std::int64_t best_distance = std::numeric_limits<std::int64_t>::max();
    for (const MonitorInfo& monitor : monitors) {
        const std::int64_t d = distance(monitor.bounds, rect);
        if (d < best_distance) {
            best_distance = d;
            best = &monitor;
        }
    }
    return best;
}

Result<std::vector<MonitorInfo>, ScreenError> monitors(const AppHandle& app) {
    return on_main(app, []() -> Result<std::vector<MonitorInfo>, ScreenError> {
        auto found = read_monitors();
        // An empty list is an error, so a successful answer holds at least one monitor.
        if (found.empty()) return ScreenError::NoMonitor;
        return found;
    });
}

Result<MonitorInfo, ScreenError> monitor_at(const AppHandle& app, PhysicalPosition point) {
    return on_main(app, [point]() -> Result<MonitorInfo, ScreenError> {
        // Bounds are in device pixels, so the point must be too. A point in a gap between monitors
        // gives NoMonitor; monitor_nearest would still pick one.
        for (const MonitorInfo& monitor : read_monitors())
            if (monitor.bounds.contains(point)) return monitor;
        return ScreenError::NoMonitor;
    });
}

Result<MonitorInfo, ScreenError> monitor_nearest(const AppHandle& app, PhysicalRect rect) {
    return on_main(app, [rect]() -> Result<MonitorInfo, ScreenError> {
        const auto found = read_monitors();
        const MonitorInfo* nearest = nearest_of(found, rect);
        if (nearest == nullptr) return ScreenError::NoMonitor;
        // Copied out, because `nearest` points into `found`, which ends with this call.
        return *nearest;
    });
}

Result<MonitorInfo, ScreenError> primary_monitor(const AppHandle& app) {
    return on_main(app, []() -> Result<MonitorInfo, ScreenError> {
        auto found = read_monitors();
        if (found.empty()) return ScreenError::NoMonitor;
        return found.front();
    });
}

Result<PhysicalPosition, ScreenError> pointer_position(const AppHandle& app) {
    return on_main(app, []() -> Result<PhysicalPosition, ScreenError> {
        GdkDisplay* display = gdk_display_get_default();
        GdkSeat* seat = display == nullptr ? nullptr : gdk_display_get_default_seat(display);
        GdkDevice* pointer = seat == nullptr ? nullptr : gdk_seat_get_pointer(seat);
        if (pointer == nullptr) return ScreenError::NoPointer;
        int x = 0;
        int y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        // The lookup takes GDK's own units, so it comes before the scaling: (100, 50) on a monitor
        // of scale 2 is then reported as (200, 100).
        GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
        const int scale =
            monitor == nullptr ? 1 : std::max(1, gdk_monitor_get_scale_factor(monitor));
        return PhysicalPosition{saturate(std::int64_t{x} * scale),
                                saturate(std::int64_t{y} * scale)};
    });
}

Result<bool, ScreenError> pointer_button_held(const AppHandle& app) {
    return on_main(app, []() -> Result<bool, ScreenError> {
        GdkDisplay* display = gdk_display_get_default();
        GdkSeat* seat = display == nullptr ? nullptr : gdk_display_get_default_seat(display);
        GdkDevice* pointer = seat == nullptr ? nullptr : gdk_seat_get_pointer(seat);
        GdkWindow* root = display == nullptr ? nullptr : gdk_get_default_root_window();
        if (pointer == nullptr || root == nullptr) return ScreenError::NoPointer;
        GdkModifierType state{};
        gdk_device_get_state(pointer, root, nullptr, &state);
        // The state also carries keyboard modifiers; the mask leaves the five buttons, so a held
        // Shift alone answers false.
        constexpr unsigned kButtons = GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK |
                                      GDK_BUTTON4_MASK | GDK_BUTTON5_MASK;
        return (static_cast<unsigned>(state) & kButtons) != 0;
    });
}

}  // namespace velmir::shell_fw
