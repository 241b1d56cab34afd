#pragma once
// What the app hands another program it asks to show something for the person (a file manager
// asked to show a file), so that the window manager lets that program's window come to the front
// over the app's: it does so only for a launch it was told of, as recent as the person's last
// action in the app.

#include <chrono>
#include <optional>
#include <string>

#include "shell-fw/app.hpp"

namespace velmir::shell_fw {

// How long a launch stays announced when the program handed its token never says that its window
// shows: the desktop shows the launch as under way until then.
inline constexpr std::chrono::milliseconds kLaunchAnnounced{10'000};

// On an X11 display, a startup-notification id ending in "_TIME" and the X server time of the
// last key or button press in one of the app's windows (the click that asked, when a page's
// button asked): given as the startup id of a bus call or as DESKTOP_STARTUP_ID to a program
// started. The launch is announced on the display under that id ("new"), and ended ("remove")
// after `announced` unless the program ended it first. None before any press, on other displays,
// and when the event loop does not run. Safe from any thread.
std::optional<std::string> launch_token(const AppHandle& app,
                                        std::chrono::milliseconds announced = kLaunchAnnounced);

}  // namespace velmir::shell_fw
