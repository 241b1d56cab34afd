#include "window_events.hpp"

#include <cstdlib>
#include <thread>

#include "window_table.hpp"

namespace velmir::agent {

std::string_view dom_event_name(DomEvent event) noexcept {
    switch (event) {
        case DomEvent::OpenDiagnose:
            return "velmir-open-diagnose";
        case DomEvent::OpenSettings:
            return "velmir-open-settings";
        case DomEvent::OpenTools:
            return "velmir-open-tools";
        case DomEvent::FileDrop:
            return "velmir-file-drop";
        case DomEvent::ToolsShown:
            return "velmir-tools-shown";
        case DomEvent::ToolsHidden:
            return "velmir-tools-hidden";
    }
    return "";
}

std::string dom_event_script(DomEvent event) {
    // The name is one of the fixed names above, so it needs no escaping.
    return "window.dispatchEvent(new Event('" + std::string(dom_event_name(event)) + "'))";
}

std::optional<shell_fw::Window> find_main_window(const shell_fw::AppHandle& app) {
    return app.get_window(window_label(AgentWindow::Main));
}

void show_main_window(const shell_fw::AppHandle& app) {
    if (auto main = find_main_window(app)) {
        main->unminimize();
        main->show();
        main->set_focus();
    }
}

void show_main_with_event(const shell_fw::AppHandle& app, DomEvent event) {
    if (auto main = find_main_window(app)) {
        show_main_window(app);
        main->eval(dom_event_script(event));
    }
}

bool check_navigation(const shell_fw::NavigationUrl& url) {
    // Only the app's own origin: any other host, port or user part under the same scheme is
    // another origin, which the page bridge and the isolation frame do not serve.
    return url.scheme == shell_fw::kAppScheme && shell_fw::is_app_origin_address(url.text);
}

void on_tray_menu(const shell_fw::AppHandle& app, std::string_view item_id) {
    if (item_id == "open") {
        show_main_window(app);
    } else if (item_id == "quit") {
        // The loop is gone only while the program is ending anyway: end it with the same code.
        if (!app.exit(0)) std::exit(0);
    }
}

DockMoveRecord& dock_move_record() {
    static DockMoveRecord record;
    return record;
}

void on_window_event(const AgentServices& services, const shell_fw::Window& window,
                     const shell_fw::WindowEvent& event) {
    const shell_fw::AppHandle app(window.core());
    const std::string& label = window.label();
    if (label == window_label(AgentWindow::Tools) &&
        event.kind() == shell_fw::WindowEventKind::FocusLost) {
        if (services.autohide_tools_window) services.autohide_tools_window(app);
    } else if (label == window_label(AgentWindow::Tools) &&
               (event.kind() == shell_fw::WindowEventKind::DragEntered ||
                event.kind() == shell_fw::WindowEventKind::DragLeft ||
                event.kind() == shell_fw::WindowEventKind::Dropped)) {
        if (services.track_tools_drag) services.track_tools_drag(app, event.kind());
    } else if (label == window_label(AgentWindow::Dock) &&
               event.kind() == shell_fw::WindowEventKind::Moved) {
        DockMoveRecord& record = dock_move_record();
        {
            std::lock_guard lock(record.mutex);
            record.last_move = std::chrono::steady_clock::now();
        }
        if (services.watch_dock_position && !record.watcher_running.exchange(true)) {
            std::thread(services.watch_dock_position, app).detach();
        }
    } else if (label == window_label(AgentWindow::Main) &&
               event.kind() == shell_fw::WindowEventKind::CloseRequested) {
        event.prevent_close();
        // The main window lives on in the tray, or behind the Dock or Desktop Assist. Where no
        // tray host runs and neither is on, nothing could bring it back or quit the agent, so
        // closing it quits as the tray's Quit would.
        if (app.tray_host_available() ||
            (services.main_window_returns && services.main_window_returns(app))) {
            window.hide();
        } else {
            on_tray_menu(app, "quit");
        }
    }
}

void on_second_instance(const AgentServices& services, const shell_fw::AppHandle& app,
                        const std::vector<std::string>& arguments, const std::string& folder) {
    // The launch's own folder, not the agent's: a name typed in a terminal is in the folder the
    // terminal was in.
    if (services.open_file_from_command_line &&
        services.open_file_from_command_line(app, arguments, folder)) {
        return;
    }
    show_main_window(app);
    for (const std::string& argument : arguments) {
        if (argument == "--diagnose") {
            if (auto main = find_main_window(app))
                main->eval(dom_event_script(DomEvent::OpenDiagnose));
            break;
        }
    }
}

}  // namespace velmir::agent
