#pragma once
// File protection's windows in the app (file/file_ports.hpp): the main window for a file dropped
// on it, and the tools panel beside the Dock for every other file.

#include <memory>

#include "file/file_ports.hpp"
#include "shell-fw/app.hpp"

namespace velmir::agent::dock {

std::unique_ptr<file::FileWindows> make_file_windows(shell_fw::AppHandle app);

}  // namespace velmir::agent::dock
