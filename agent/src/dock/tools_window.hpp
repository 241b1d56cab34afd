#pragma once
// The tools panel: a small window for text and file protection beside the Dock, created hidden
// when first needed and never destroyed. It hides itself shortly after it loses the focus, but
// not while its file dialog is open or a file is being protected.

#include <chrono>
#include <optional>

#include "shell-fw/app.hpp"
#include "shell-fw/window.hpp"

namespace velmir::agent::dock {

inline constexpr auto kToolsAutohideDelay = std::chrono::milliseconds(250);
// How often a panel kept for a mouse button held elsewhere looks whether it was let go.
inline constexpr auto kToolsPressPoll = std::chrono::milliseconds(100);

std::optional<shell_fw::Window> ensure_tools_window(const shell_fw::AppHandle& app);
// Sizes the panel and puts it beside the Dock; nothing without a Dock to go by.
void place_tools_window(const shell_fw::AppHandle& app, const shell_fw::Window& tools);
void show_tools_window(const shell_fw::AppHandle& app);
// For a file named on a command line, which no Dock click brought: a hidden panel shows at the
// pointer (below it when it fits, else above) and stays placed away from the Dock; a visible one
// is only focused.
void show_tools_at_pointer(const shell_fw::AppHandle& app);
// Focuses a panel that is already visible, counted as a showing of its own.
void focus_tools_window(const shell_fw::AppHandle& app, const shell_fw::Window& tools);
void hide_tools_window(const shell_fw::AppHandle& app);
void toggle_tools_window(const shell_fw::AppHandle& app);

// Whether the panel stays after it lost the focus: a file dialog of its own or a file run.
bool tools_panel_busy(const shell_fw::AppHandle& app);
// Called on the window thread at each loss of the panel's focus: hides the panel after a short
// delay unless it was shown or focused again meanwhile, is busy, or has the focus back. Pressing
// on a file in a file manager takes the focus before the file is dragged anywhere: while a mouse
// button is held, or a drag is over the panel, the hiding waits, so that the file can be dropped
// on the panel.
void autohide_tools_window(const shell_fw::AppHandle& app);
// Called on the window thread as a drag enters the panel, leaves it or is dropped on it. A drop
// counts as a showing: the file it brings shows the panel, which no pending hiding may take away
// first.
void track_tools_drag(const shell_fw::AppHandle& app, shell_fw::WindowEventKind kind);

// After file protection kept a file for the panel (file_windows.hpp): the page hears of it at
// once, or right after it reported itself loaded.
void deliver_file_drop_to_tools(const shell_fw::AppHandle& app);

}  // namespace velmir::agent::dock
