#pragma once
// Files dropped on the main window, the Dock or the tools panel: the page posts the drop, the
// framework adds the paths it saw dropped, and the one file becomes the pending file.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "file/file_ports.hpp"
#include "file_state.hpp"
#include "shell-fw/window.hpp"

namespace velmir::agent::file {

// Takes the drops posted by the window's own pages, for as long as the window lives. `notify_tools`
// false: the main window is shown and told; true (the Dock and the panel): the tools panel is
// shown and told.
void install_file_drop_handler(const shell_fw::Window& window, std::shared_ptr<FileState> state,
                               std::shared_ptr<FileWindows> windows, bool notify_tools);

// One posted message: anything but the drop message of the app's own pages changes nothing.
void on_file_drop_message(FileState& state, FileWindows& windows, bool notify_tools,
                          const shell_fw::WebMessage& message);

// The shell's hook for "--file" (and "--group") at start or from a second launch, `folder` being
// the launching process's working folder: the arguments taken, then the tools panel shown with
// the file, the main window left as it is.
bool open_file_from_command_line(FileState& state, FileWindows& windows,
                                 const std::vector<std::string>& arguments,
                                 std::string_view folder);

}  // namespace velmir::agent::file
