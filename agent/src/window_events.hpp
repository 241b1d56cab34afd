#pragma once
// The shell's handlers of window-level happenings (tray menu, navigation, window events, a second
// launch), the showing of the main window, and the DOM events the agent sends its pages.

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell-fw/app.hpp"

namespace velmir::agent {

// Where the later parts of the agent join the shell. An empty slot does nothing.
struct AgentServices {
    // File protection: takes "--file" (and "--group") of a command line, relative paths in the
    // launching process's working folder; true when it took them.
    std::function<bool(const shell_fw::AppHandle&, const std::vector<std::string>& arguments,
                       const std::string& folder)>
        open_file_from_command_line;
    // File protection: receives the files dropped on a window; `notify_tools` for the Dock and
    // the tools panel.
    std::function<void(const shell_fw::AppHandle&, const shell_fw::Window&, bool notify_tools)>
        install_file_drop_handler;
    // Desktop Assist: applies the Dock and starts the assist worker, from the set-up hook.
    std::function<void(const shell_fw::AppHandle&)> start_desktop_assist;
    // Desktop Assist: the tools panel's autohide, called on the window thread at each focus
    // loss (it times itself), and the Dock watcher's thread body, which clears
    // dock_move_record().watcher_running when it ends.
    std::function<void(const shell_fw::AppHandle&)> autohide_tools_window;
    std::function<void(const shell_fw::AppHandle&)> watch_dock_position;
    // Desktop Assist: a drag entering, leaving or dropped on the tools panel (window thread).
    std::function<void(const shell_fw::AppHandle&, shell_fw::WindowEventKind)> track_tools_drag;
    // Desktop Assist: whether the Dock or Desktop Assist is on, either of which brings the main
    // window back (the Dock's menu, the popup's), so that a closed main window may stay hidden
    // where no tray host shows the tray (window thread).
    std::function<bool(const shell_fw::AppHandle&)> main_window_returns;
};

enum class DomEvent : std::uint8_t {
    OpenDiagnose,
    OpenSettings,
    OpenTools,
    FileDrop,
    ToolsShown,
    ToolsHidden,
};

std::string_view dom_event_name(DomEvent event) noexcept;
// The script that dispatches the event on the page's window: a plain Event, carrying nothing (the
// page asks by command for what it needs).
std::string dom_event_script(DomEvent event);

std::optional<shell_fw::Window> find_main_window(const shell_fw::AppHandle& app);
// Un-minimizes, shows and focuses the main window; nothing when it is missing.
void show_main_window(const shell_fw::AppHandle& app);
// The same, then the event in its page; nothing at all (no event kept) when it is missing.
void show_main_with_event(const shell_fw::AppHandle& app, DomEvent event);

// Allows the app's own pages only: the app's own origin exactly (see is_app_origin_address).
bool check_navigation(const shell_fw::NavigationUrl& url);

void on_tray_menu(const shell_fw::AppHandle& app, std::string_view item_id);

// The Dock's last move and whether a position watcher runs, shared with that watcher.
struct DockMoveRecord {
    std::mutex mutex;
    std::optional<std::chrono::steady_clock::time_point> last_move;
    std::atomic<bool> watcher_running{false};
};
DockMoveRecord& dock_move_record();

void on_window_event(const AgentServices& services, const shell_fw::Window& window,
                     const shell_fw::WindowEvent& event);

void on_second_instance(const AgentServices& services, const shell_fw::AppHandle& app,
                        const std::vector<std::string>& arguments, const std::string& folder);

}  // namespace velmir::agent
