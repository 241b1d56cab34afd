#pragma once
// The kind of graphical session the agent runs in. Desktop Assist reads other programs'
// selections, grabs its shortcuts and asks which window is in front through the X display: in a
// Wayland session that display (XWayland) sees only the programs that run through it, so the
// worker would report itself running while most programs stay out of its reach.

#include <string_view>

namespace velmir::desktop {

enum class DesktopSession { X11, Wayland };

// From XDG_SESSION_TYPE and WAYLAND_DISPLAY as the session sets them (null when unset). The
// session's own word decides; without it a Wayland display to connect to makes it Wayland.
DesktopSession desktop_session(const char* session_type, const char* wayland_display) noexcept;

// The same, from this process's environment.
DesktopSession current_desktop_session() noexcept;

}  // namespace velmir::desktop
