#include "dock/tools_window.hpp"

#include <thread>

#include "dock/dock_panels.hpp"
#include "dock/dock_window.hpp"
#include "shell-fw/screen.hpp"
#include "window_events.hpp"
#include "window_table.hpp"

namespace velmir::agent::dock {

std::optional<shell_fw::Window> ensure_tools_window(const shell_fw::AppHandle& app) {
    if (auto tools = app.get_window(window_label(AgentWindow::Tools))) return tools;
    const auto panels = app.state<DockPanels>();
    auto created =
        app.create_window(window_settings(AgentWindow::Tools, panels->tools.height.load()));
    if (!created) return std::nullopt;
    if (panels->install_file_drop) panels->install_file_drop(app, *created);
    return std::move(*created);
}

void place_tools_window(const shell_fw::AppHandle& app, const shell_fw::Window& tools) {
    auto dock = app.get_window(window_label(AgentWindow::Dock));
    if (!dock) return;
    const auto position = dock->outer_position();
    const auto size = dock->outer_size();
    if (!position || !size) return;
    const double scale = dock->scale_factor().ok() ? *dock->scale_factor() : 1.0;
    const shell_fw::PhysicalRect dock_rect{position->x, position->y, size->width, size->height};
    const std::int64_t right = std::int64_t{position->x} + size->width;
    const auto area =
        monitor_work_area_at(app, {static_cast<int>((position->x + right) / 2), position->y});
    if (!area) return;
    const int height = app.state<DockPanels>()->tools.height.load();
    const shell_fw::PhysicalSize panel{app::physical_length(kToolsWidth, scale),
                                       app::physical_length(height, scale)};
    tools.set_inner_size({kToolsWidth, height});
    tools.set_position(tools_corner(dock_rect, panel, *area));
}

void show_tools_window(const shell_fw::AppHandle& app) {
    auto tools = ensure_tools_window(app);
    if (!tools) return;
    app.state<DockPanels>()->tools.placed_away.store(false);
    place_tools_window(app, *tools);
    app.state<DockPanels>()->tools.showings.fetch_add(1);
    tools->show();
    tools->set_focus();
    tools->eval(dom_event_script(DomEvent::ToolsShown));
}

void show_tools_at_pointer(const shell_fw::AppHandle& app) {
    auto tools = ensure_tools_window(app);
    if (!tools) return;
    const auto visible = tools->is_visible();
    if (visible.ok() && *visible) {
        focus_tools_window(app, *tools);
        return;
    }
    ToolsPanelState& panel = app.state<DockPanels>()->tools;
    panel.placed_away.store(true);
    // Where the pointer or its monitor cannot be read, the panel keeps its size and place.
    const auto pointer = shell_fw::pointer_position(app);
    std::optional<shell_fw::MonitorInfo> monitor;
    if (pointer) {
        if (auto found = shell_fw::monitor_at(app, *pointer)) monitor = *found;
    }
    if (monitor) {
        const int height = panel.height.load();
        const shell_fw::PhysicalSize size{app::physical_length(kToolsWidth, monitor->scale),
                                          app::physical_length(height, monitor->scale)};
        const app::WorkArea at = app::work_area_of({pointer->x, pointer->y, 1, 1});
        tools->set_inner_size({kToolsWidth, height});
        tools->set_position(
            app::place_beside(at, size, kToolsGap, app::work_area_of(monitor->work_area)));
    }
    panel.showings.fetch_add(1);
    tools->show();
    tools->set_focus();
    tools->eval(dom_event_script(DomEvent::ToolsShown));
}

void focus_tools_window(const shell_fw::AppHandle& app, const shell_fw::Window& tools) {
    // A visible panel that lost the focus has its autohide pending; asking for the focus again is
    // a showing of its own, which that autohide must not hide if the focus comes late.
    app.state<DockPanels>()->tools.showings.fetch_add(1);
    tools.set_focus();
}

void hide_tools_window(const shell_fw::AppHandle& app) {
    auto tools = app.get_window(window_label(AgentWindow::Tools));
    if (!tools) return;
    tools->eval(dom_event_script(DomEvent::ToolsHidden));
    tools->hide();
}

void toggle_tools_window(const shell_fw::AppHandle& app) {
    auto tools = app.get_window(window_label(AgentWindow::Tools));
    const auto visible = tools ? tools->is_visible() : Result<bool, shell_fw::WindowError>(false);
    if (visible.ok() && *visible) {
        hide_tools_window(app);
    } else {
        show_tools_window(app);
    }
}

bool tools_panel_busy(const shell_fw::AppHandle& app) {
    const auto panels = app.state<DockPanels>();
    return panels->tools.file_dialogs.load() != 0 ||
           (panels->file_run_going && panels->file_run_going());
}

namespace {

// The checks and the hide are one task on the window thread, so no showing comes between.
void hide_after(const shell_fw::AppHandle& app, std::uint32_t showing,
                std::chrono::milliseconds delay) {
    std::thread([app, showing, delay] {
        std::this_thread::sleep_for(delay);
        app.run_on_main([app, showing] {
            const ToolsPanelState& panel = app.state<DockPanels>()->tools;
            if (panel.showings.load() != showing) return;
            if (tools_panel_busy(app)) return;
            auto tools = app.get_window(window_label(AgentWindow::Tools));
            if (!tools) return;
            const auto visible = tools->is_visible();
            if (!visible || !*visible) return;
            const auto focused = tools->is_focused();
            if (!focused || *focused) return;
            // A press elsewhere may be the start of a drag to the panel, and a drag let go over
            // the panel is dropped on it a moment later: either is waited for. A drag that leaves
            // the panel, or a button let go elsewhere, lets the hiding go on.
            const auto held = shell_fw::pointer_button_held(app);
            if (panel.drag_over.load() || (held && *held)) {
                hide_after(app, showing, kToolsPressPoll);
                return;
            }
            hide_tools_window(app);
        });
    }).detach();
}

}  // namespace

void autohide_tools_window(const shell_fw::AppHandle& app) {
    // Hiding lost the focus too, and a panel shown again within the delay may not have the focus
    // yet (the window manager gives it later on a loaded desktop): only the showing that lost the
    // focus is hidden. Its count is taken here, on the window thread as the focus loss arrives: a
    // timer thread that starts late would take a newer showing for the one that lost the focus.
    hide_after(app, app.state<DockPanels>()->tools.showings.load(), kToolsAutohideDelay);
}

void track_tools_drag(const shell_fw::AppHandle& app, shell_fw::WindowEventKind kind) {
    ToolsPanelState& panel = app.state<DockPanels>()->tools;
    if (kind == shell_fw::WindowEventKind::DragEntered) {
        panel.drag_over.store(true);
    } else if (kind == shell_fw::WindowEventKind::DragLeft) {
        panel.drag_over.store(false);
    } else if (kind == shell_fw::WindowEventKind::Dropped) {
        panel.drag_over.store(false);
        panel.showings.fetch_add(1);
    }
}

void deliver_file_drop_to_tools(const shell_fw::AppHandle& app) {
    ToolsPanelState& panel = app.state<DockPanels>()->tools;
    panel.drop_pending.store(true);
    if (!panel.page_loaded.load()) return;
    if (!panel.drop_pending.exchange(false)) return;
    if (auto tools = app.get_window(window_label(AgentWindow::Tools)))
        tools->eval(dom_event_script(DomEvent::FileDrop));
}

}  // namespace velmir::agent::dock
