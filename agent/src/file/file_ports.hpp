#pragma once
// What file protection uses of the agent's windows, behind a small interface so that its drops,
// launches and dialog can run against the real windows or a test's stand-ins. File protection
// says which window is to show the pending file; where that window goes, whether it takes the
// focus and how its page hears of the file are the window's business.

#include <filesystem>
#include <optional>

#include "base/result.hpp"
#include "shell-fw/file_dialog.hpp"

namespace velmir::agent::file {

class FileWindows {
  public:
    virtual ~FileWindows() = default;
    // A file dropped on the main window: the main window shows it.
    virtual void show_in_main_window() = 0;
    // A file dropped on the Dock or the tools panel: the panel shows it beside the Dock, or keeps
    // its place when it is up already.
    virtual void show_in_tools_panel() = 0;
    // A file a launch named, which no click on the Dock brought: the panel shows it at the
    // pointer, or keeps its place when it is up already.
    virtual void show_in_tools_panel_at_pointer() = 0;
    // The file dialog over the window that `dialog.owner` names, waited for: the chosen path, or
    // none when the dialog was cancelled. The tools panel stays up while a dialog of its own is
    // open.
    virtual Result<std::optional<std::filesystem::path>, shell_fw::FileDialogError> choose_file(
        const shell_fw::OpenFileDialog& dialog) = 0;
};

}  // namespace velmir::agent::file
