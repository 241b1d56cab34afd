#pragma once
// The set-up hook: runs once on the event loop's thread, after the configured windows exist and
// before the loop dispatches anything. Titles the hidden main window, puts up the tray, starts
// Desktop Assist, then hands the command line to file protection or shows the main window.

#include <string>
#include <vector>

#include "shell-fw/app.hpp"
#include "window_events.hpp"

namespace velmir::agent {

inline constexpr std::string_view kMainWindowTitle = "Velmir Beta";

Result<void, shell_fw::SetupError> setup_app(const shell_fw::AppHandle& app,
                                             const AgentServices& services,
                                             const std::vector<std::string>& arguments);

}  // namespace velmir::agent
