#include "desktop/desktop_session.hpp"

#include <cstdlib>

namespace velmir::desktop {

DesktopSession desktop_session(const char* session_type, const char* wayland_display) noexcept {
    const std::string_view type = session_type == nullptr ? "" : session_type;
    if (type == "wayland") return DesktopSession::Wayland;
    if (type == "x11") return DesktopSession::X11;
    // "tty", "unspecified" or nothing: a display manager that does not say, or a session
    // started by hand.
    const bool wayland = wayland_display != nullptr && *wayland_display != '\0';
    return wayland ? DesktopSession::Wayland : DesktopSession::X11;
}

DesktopSession current_desktop_session() noexcept {
    return desktop_session(std::getenv("XDG_SESSION_TYPE"), std::getenv("WAYLAND_DISPLAY"));
}

}  // namespace velmir::desktop
