#pragma once
// The worker's questions about the windows in front: which one has the focus, whether it is the
// popup's or a blocked program's, and the waits for the window manager to hand the focus over.

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "assist/worker_deps.hpp"
#include "desktop/foreground_window.hpp"

namespace velmir::agent::assist {

class FrontWindows {
  public:
    FrontWindows(desktop::ForegroundWindow* foreground, pid_t own_pid,
                 std::function<Clock::time_point()> now);

    desktop::WindowId front_window();
    // Whether the window is one of the agent's own (the popup).
    bool is_own(desktop::WindowId window);
    // Whether the window belongs to one of the `blocked` programs.
    bool is_blocked(desktop::WindowId window, const std::vector<std::string>& blocked);
    // A small rectangle under the mouse pointer, for a popup that has no selection to stand by.
    desktop::ScreenRect mouse_rect();
    // Asks the window manager to bring the window to the front, when it is not there.
    void refocus(desktop::WindowId window);
    // Asks for the focus to go to the window without raising it; false when not asked.
    bool ask_front(desktop::WindowId window);
    // Whether the popup came to the front within the wait.
    bool await_own_front();
    // Whether the text's window has the focus back once the popup is gone, waited for while no
    // other program's window comes to the front.
    bool await_text_window(desktop::WindowId window);

  private:
    desktop::ForegroundWindow* foreground_;
    pid_t own_pid_;
    std::function<Clock::time_point()> now_;
};

}  // namespace velmir::agent::assist
