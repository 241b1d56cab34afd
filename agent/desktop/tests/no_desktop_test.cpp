#include <gtest/gtest.h>
#include <stdlib.h>

#include "desktop/clipboard_owner.hpp"
#include "desktop/desktop_display.hpp"
#include "desktop/selection_probe.hpp"

namespace velmir::desktop {
namespace {

class NoWindowInFront final : public ForegroundWindow {
  public:
    WindowId front_window() override { return kNoWindow; }
    pid_t process_of(WindowId) override { return 0; }
    bool bring_to_front(WindowId) override { return false; }
    bool ask_front(WindowId) override { return false; }
    bool holds_front(WindowId) override { return false; }
    bool await_front(const std::function<bool(WindowId)>&, std::chrono::milliseconds) override {
        return false;
    }
    std::optional<ScreenPoint> pointer() override { return std::nullopt; }
};

// A session without an X display or an accessibility bus (a Wayland session, a console): no layer
// starts, and nothing waits or fails on the way.
TEST(NoDesktop, NoLayerStartsWithoutADisplayOrAnAccessibilityBus) {
    setenv("DISPLAY", ":65000", 1);
    unsetenv("WAYLAND_DISPLAY");
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velmir-no-bus", 1);
    setenv("XDG_RUNTIME_DIR", "/nonexistent/velmir-no-runtime", 1);
    EXPECT_EQ(DesktopDisplay::open(), nullptr);
    EXPECT_EQ(make_x11_clipboard_owner(), nullptr);
    NoWindowInFront foreground;
    EXPECT_EQ(make_atspi_selection_probe(foreground, nullptr, [](AccessEvent) {}), nullptr);
}

}  // namespace
}  // namespace velmir::desktop
