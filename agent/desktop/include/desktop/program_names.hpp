#pragma once
// The names of the program behind a window: the file name it runs from, which block lists keep,
// and the name people know it by, which the popup shows.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace velmir::desktop {

// The file name of the program a process runs, as the kernel gives its path (/proc/<pid>/exe),
// compared byte for byte wherever it is used. None when it cannot be read (the process ended,
// or belongs to another user).
std::optional<std::string> program_name_of(pid_t pid);

// A program name as lists of blocked programs keep it: trimmed of white space at both ends, then
// 1 to 80 bytes of printable ASCII without '/', '"' or '\'; letter case kept. None when refused.
std::optional<std::string> normalize_program_name(std::string_view name);

// The name people know a program by: the Name of the desktop entry whose Exec or TryExec runs a
// program of that file name, else the file name itself; cleaned (clean_display_name).
std::optional<std::string> display_name_of_program(std::string_view program);

// display_name_of_program for the program a process runs.
std::optional<std::string> program_display_name(pid_t pid);

// Control characters dropped, white space trimmed at both ends; longer than 40 characters, the
// first 39 and "…". None when nothing is left.
std::optional<std::string> clean_display_name(std::string_view name);

}  // namespace velmir::desktop
