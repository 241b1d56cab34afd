#include <gtest/gtest.h>

#include "desktop/desktop_session.hpp"

namespace velmir::desktop {
namespace {

TEST(DesktopSession, TheSessionsOwnWordDecidesThenAWaylandDisplay) {
    struct Case {
        const char* session_type;
        const char* wayland_display;
        DesktopSession expected;
    };
    const Case cases[] = {
        // An X11 desktop, and one with a nested Wayland compositor running inside it.
        {"x11", nullptr, DesktopSession::X11},
        {"x11", "wayland-1", DesktopSession::X11},
        // A Wayland desktop: the agent runs through XWayland, with DISPLAY set all the same.
        {"wayland", "wayland-0", DesktopSession::Wayland},
        {"wayland", nullptr, DesktopSession::Wayland},
        // No word from the session: a Wayland display to connect to.
        {nullptr, "wayland-0", DesktopSession::Wayland},
        {"tty", "wayland-0", DesktopSession::Wayland},
        {"", "", DesktopSession::X11},
        {nullptr, nullptr, DesktopSession::X11},
        // The word is taken as the session writes it, nothing like it.
        {"Wayland", nullptr, DesktopSession::X11},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(desktop_session(c.session_type, c.wayland_display), c.expected)
            << (c.session_type ? c.session_type : "(unset)") << " / "
            << (c.wayland_display ? c.wayland_display : "(unset)");
    }
}

}  // namespace
}  // namespace velmir::desktop
