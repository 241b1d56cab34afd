#pragma once
// The system's file-open dialog: the person picks one existing file on this machine, or cancels.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "shell-fw/app.hpp"

namespace velmir::shell_fw {

// One entry of the dialog's file-type list: its shown name and the name patterns it lets through
// ("*" and "?" wildcards, "[...]" sets; matched case for case).
struct FileTypeFilter {
    std::string name;
    std::vector<std::string> patterns;
};

struct OpenFileDialog {
    std::string title;
    std::vector<FileTypeFilter> filters;  // the first is chosen; none: every file is offered
    std::string owner;             // the label of the window the dialog belongs to; empty: none
    std::filesystem::path folder;  // the folder it opens in; empty: the toolkit's choice
};

enum class FileDialogError : std::uint8_t {
    NotRunning,  // no event loop to show it (not started, ended, or this is its thread)
    Failed,      // the dialog could not be shown, or gave no local path
};

// Shows the dialog from the event loop, modal to its owner when that window is open, and waits on
// the calling thread as long as the person takes. Cancelling or closing it gives no path.
Result<std::optional<std::filesystem::path>, FileDialogError> choose_file_to_open(
    const AppHandle& app, const OpenFileDialog& dialog);

}  // namespace velmir::shell_fw
