#pragma once
// The agent's windows, one entry each: its label, its page, its size and how it sits on the
// screen. Window settings, the command permissions' window sets and the pages the UI build makes
// all come from this table: a new window is one entry here and one page under agent/ui.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace velmir::shell_fw {
struct WindowSettings;
}

namespace velmir::agent {

enum class AgentWindow : std::uint8_t { Main, Tools, Dock, Assist };

enum class WindowStyle : std::uint8_t {
    Framed,    // a frame, a taskbar entry, resizable
    Floating,  // frameless, transparent, above other windows, no taskbar entry, fixed size
};

struct WindowEntry {
    AgentWindow window;
    std::string_view label;  // names the window to the framework and to the commands
    std::string_view page;   // its page in the page table; the UI build's entry of that name
    std::string_view title;
    int width = 0;
    int height = 0;
    int min_width = 0;  // 0: no least size
    int min_height = 0;
    WindowStyle style = WindowStyle::Framed;
    bool focusable = true;
    bool focus_on_show = true;
};

// The tools panel's width (its height follows its page) and the Dock's side.
inline constexpr int kToolsWidth = 340;
inline constexpr int kDockSize = 44;

// Every window is created hidden; only the panel among the floating ones takes the focus on show.
inline constexpr std::array<WindowEntry, 4> kWindowTable{{
    {AgentWindow::Main, "main", "index.html", "Velmir", 560, 720, 420, 520, WindowStyle::Framed,
     true, true},
    {AgentWindow::Tools, "tools", "tools.html", "Velmir", kToolsWidth, 0, 0, 0,
     WindowStyle::Floating, true, true},
    {AgentWindow::Dock, "dock", "dock.html", "Velmir Dock", kDockSize, kDockSize, 0, 0,
     WindowStyle::Floating, false, false},
    {AgentWindow::Assist, "assist", "assist.html", "Velmir Assist", 184, 44, 0, 0,
     WindowStyle::Floating, true, false},
}};

consteval bool table_is_in_window_order() {
    for (std::size_t index = 0; index < kWindowTable.size(); ++index) {
        if (static_cast<std::size_t>(kWindowTable[index].window) != index) return false;
    }
    return true;
}
static_assert(table_is_in_window_order(), "one entry per window, in the order of AgentWindow");

inline constexpr std::array<AgentWindow, kWindowTable.size()> kAgentWindows = [] {
    std::array<AgentWindow, kWindowTable.size()> windows{};
    for (std::size_t index = 0; index < kWindowTable.size(); ++index) {
        windows[index] = kWindowTable[index].window;
    }
    return windows;
}();

constexpr const WindowEntry& window_entry(AgentWindow window) noexcept {
    return kWindowTable[static_cast<std::size_t>(window)];
}

constexpr std::string_view window_label(AgentWindow window) noexcept {
    return window_entry(window).label;
}

// The window of this label (exact, case-sensitive), none for a label of no agent window.
constexpr std::optional<AgentWindow> window_of_label(std::string_view label) noexcept {
    for (const WindowEntry& entry : kWindowTable) {
        if (entry.label == label) return entry.window;
    }
    return std::nullopt;
}

// The window's settings as the framework takes them; `height` in place of the entry's, for a
// window whose height follows its page.
shell_fw::WindowSettings window_settings(AgentWindow window, std::optional<int> height = {});

}  // namespace velmir::agent
