#pragma once
// Files dropped on the main window, the Dock or the tools panel: the page posts the drop, the
// framework adds the paths it saw dropped, and the one file becomes the pending file.

#include "shell-fw/app.hpp"

namespace velmir::agent::file {

// Takes the drops posted by the window's own pages. `notify_tools` false: the main window is
// shown and told; true (the Dock and the panel): the tools panel is shown and told.
void install_file_drop_handler(const shell_fw::AppHandle& app, const shell_fw::Window& window,
                               bool notify_tools);

// One posted message: anything but the drop message of the app's own pages changes nothing.
void on_file_drop_message(const shell_fw::AppHandle& app, bool notify_tools,
                          const shell_fw::WebMessage& message);

}  // namespace velmir::agent::file
