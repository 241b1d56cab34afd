#pragma once
// What the Dock and the tools panel share across threads: the tools panel's flags and height,
// the file-drop handling that file protection installs on both windows, and whether its run is
// under way. Managed by the app (app.state<DockPanels>()).

#include <atomic>
#include <cstdint>
#include <functional>

#include "dock/placement.hpp"
#include "shell-fw/app.hpp"
#include "wait_turns.hpp"

namespace velmir::agent::dock {

struct ToolsPanelState {
    std::atomic<int> height{kToolsStartHeight};  // logical pixels
    std::atomic<bool> placed_away{false};        // dragged or opened at the pointer
    std::atomic<bool> page_loaded{false};
    std::atomic<bool> drop_pending{false};
    std::atomic<std::uint32_t> file_dialogs{0};  // open file dialogs of the panel
    // Counts the panel's showings: a focus loss from before the latest showing must not hide it.
    std::atomic<std::uint32_t> showings{0};
    std::atomic<bool> drag_over{false};  // a drag from another program is over the panel
};

struct DockPanels {
    // Installs file protection's drop handling on the Dock's or the panel's web view, the drops
    // going to the panel; empty: files dropped there are not taken.
    std::function<void(const shell_fw::AppHandle&, const shell_fw::Window&)> install_file_drop;
    // Whether file protection's run is under way: the panel stays up meanwhile. Empty: no run
    // counts.
    std::function<bool()> file_run_going;
    ToolsPanelState tools;
    // The Dock's long polls of the sign-in state (`dock_wait`).
    WaitTurns session_waits;
};

}  // namespace velmir::agent::dock
