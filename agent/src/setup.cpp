#include "setup.hpp"

namespace velmir::agent {

Result<void, shell_fw::SetupError> setup_app(const shell_fw::AppHandle& app,
                                             const AgentServices& services,
                                             const std::vector<std::string>& arguments) {
    if (auto main = find_main_window(app)) {
        main->set_title(std::string(kMainWindowTitle));
        // The web engine here keeps no saved passwords and fills in no forms, so the main web view
        // has nothing to turn off or clear.
        if (services.install_file_drop_handler)
            services.install_file_drop_handler(app, *main, false);
    }

    shell_fw::TraySettings tray;
    tray.id = "main";
    tray.tooltip = "Velmir";
    tray.menu.items = {{"open", "Open Velmir", true}, {"quit", "Quit", true}};
    tray.icon = app.context().default_window_icon;
    tray.on_menu = on_tray_menu;
    if (!app.create_tray(std::move(tray))) return shell_fw::SetupError::TrayFailed;

    if (services.start_desktop_assist) services.start_desktop_assist(app);

    if (services.open_file_from_command_line &&
        services.open_file_from_command_line(app, arguments)) {
        return {};
    }
    // The first show does not un-minimize: the window was never shown.
    if (auto main = find_main_window(app)) {
        main->show();
        main->set_focus();
    }
    return {};
}

}  // namespace velmir::agent
