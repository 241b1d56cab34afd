#pragma once
// Files dropped on the main window, the Dock or the tools panel: the page posts the drop, the
// framework adds the paths it saw dropped, and the one file becomes the pending file.

#include <string>
#include <vector>

#include "shell-fw/app.hpp"

namespace velmir::agent::file {

// Takes the drops posted by the window's own pages. `notify_tools` false: the main window is
// shown and told; true (the Dock and the panel): the tools panel is shown and told.
void install_file_drop_handler(const shell_fw::AppHandle& app, const shell_fw::Window& window,
                               bool notify_tools);

// One posted message: anything but the drop message of the app's own pages changes nothing.
void on_file_drop_message(const shell_fw::AppHandle& app, bool notify_tools,
                          const shell_fw::WebMessage& message);

// The shell's hook for "--file" (and "--group") at start or from a second launch, `folder` being
// the launching process's working folder: the arguments taken, then the tools panel shown with
// the file, the main window left as it is.
bool open_file_from_command_line(const shell_fw::AppHandle& app,
                                 const std::vector<std::string>& arguments,
                                 const std::string& folder);

}  // namespace velmir::agent::file
