#pragma once
// The window in front, the program behind a window, bringing a window back to the front and the
// mouse position: what the window manager says about the desktop.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "desktop/desktop_display.hpp"
#include "desktop/screen_place.hpp"

namespace velmir::desktop {

class ForegroundWindow {
  public:
    virtual ~ForegroundWindow() = default;

    // The top-level window the user works in (the window manager's active window), None when
    // there is none.
    virtual WindowId front_window() = 0;

    // The process that shows the window, 0 when the window does not say.
    virtual pid_t process_of(WindowId window) = 0;

    // Asks the window manager to bring the window to the front and give it the focus. True once
    // it is the front window (checked for up to 500 ms) and the keyboard focus is inside it, or
    // 60 ms later when the focus is slow to follow; false at once for None.
    virtual bool bring_to_front(WindowId window) = 0;

    // Asks the window manager as bring_to_front does, without waiting for it; false at once for
    // None or a request the display refused.
    virtual bool ask_front(WindowId window) = 0;

    // Whether the window is the front window with the keyboard focus inside it, as bring_to_front
    // would leave it: false at once when another window is in front; when the window is, true
    // once the focus is inside it or 60 ms later.
    virtual bool holds_front(WindowId window) = 0;

    // Waits until `accept` takes the front window (true), woken by the window manager's changes
    // of it rather than by a clock; false when it has not after `limit`.
    virtual bool await_front(const std::function<bool(WindowId)>& accept,
                             std::chrono::milliseconds limit) = 0;

    // Where the mouse pointer is, none when it is on no screen of this display.
    virtual std::optional<ScreenPoint> pointer() = 0;
};

// On the worker's display; used on the worker's thread only.
std::unique_ptr<ForegroundWindow> make_x11_foreground_window(DesktopDisplay& display);

}  // namespace velmir::desktop
