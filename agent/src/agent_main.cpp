#include "agent_main.hpp"

#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app_context.hpp"
#include "app_state.hpp"
#include "assist/assist_hub.hpp"
#include "assist/assist_ports.hpp"
#include "assist/worker_thread.hpp"
#include "commands/dispatcher.hpp"
#include "dock/dock_panels.hpp"
#include "dock/dock_window.hpp"
#include "dock/file_windows.hpp"
#include "dock/tools_window.hpp"
#include "file/file_choice.hpp"
#include "file/file_drop.hpp"
#include "run_folder.hpp"
#include "single_instance.hpp"

namespace velmir::agent {
namespace {

constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

std::optional<std::string> host_name() {
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return std::nullopt;
    return std::string(name);
}

struct ContextJob {
    const shell_fw::AssetTable* pages;
    std::optional<shell_fw::AppContext> context;
};

void* make_context(void* data) {
    auto* job = static_cast<ContextJob*>(data);
    job->context = build_app_context(*job->pages);
    return nullptr;
}

// The app context is made on a thread with a large stack of its own while this thread waits.
shell_fw::AppContext context_on_its_own_thread(const shell_fw::AssetTable& pages) {
    ContextJob job{&pages, std::nullopt};
    pthread_attr_t attributes;
    pthread_t thread;
    if (pthread_attr_init(&attributes) != 0 ||
        pthread_attr_setstacksize(&attributes, kContextThreadStack) != 0 ||
        pthread_create(&thread, &attributes, make_context, &job) != 0) {
        std::fputs("unable to create thread with 8MiB stack\n", stderr);
        std::abort();
    }
    pthread_attr_destroy(&attributes);
    pthread_join(thread, nullptr);
    return std::move(*job.context);
}

// File protection in the app: its state in AppState, its windows the main window and the Dock's
// tools panel.
bool open_file_from_command_line(const shell_fw::AppHandle& app,
                                 const std::vector<std::string>& arguments,
                                 const std::string& folder) {
    const auto windows = dock::make_file_windows(app);
    return file::open_file_from_command_line(app.state<AppState>()->file, *windows, arguments,
                                             folder);
}

void install_file_drop_handler(const shell_fw::AppHandle& app, const shell_fw::Window& window,
                               bool notify_tools) {
    const std::shared_ptr<AppState> state = app.state<AppState>();
    file::install_file_drop_handler(window, std::shared_ptr<FileState>(state, &state->file),
                                    dock::make_file_windows(app), notify_tools);
}

constexpr std::string_view kMainWindowTitle = "Velmir Beta";

constexpr const char* kNoDisplay =
    "velmir-agent: no display to show its windows on. Start it in a desktop session, or set "
    "DISPLAY (X11) or WAYLAND_DISPLAY (Wayland) to a display that is running.\n";

// The set-up hook: runs once on the event loop's thread, after the configured windows exist and
// before the loop dispatches anything. Titles the hidden main window, puts up the tray, starts
// Desktop Assist, then hands the command line to file protection or shows the main window.
Result<void, shell_fw::SetupError> setup_app(const shell_fw::AppHandle& app,
                                             const AgentServices& services,
                                             const std::vector<std::string>& arguments,
                                             const std::string& launch_folder) {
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
    if (const auto& folder = app.state<AppState>()->run_folder) tray.folder = folder->string();
    tray.on_menu = on_tray_menu;
    if (!app.create_tray(std::move(tray))) return shell_fw::SetupError::TrayFailed;

    if (services.start_desktop_assist) services.start_desktop_assist(app);

    if (services.open_file_from_command_line &&
        services.open_file_from_command_line(app, arguments, launch_folder)) {
        return {};
    }
    // The first show does not un-minimize: the window was never shown.
    if (auto main = find_main_window(app)) {
        main->show();
        main->set_focus();
    }
    return {};
}

}  // namespace

AgentLaunch launch_of_this_process(int argc, char** argv) {
    AgentLaunch launch;
    launch.arguments.assign(argv, argv + argc);
    launch.working_folder = working_folder();
    launch.settings_file = settings_file_path();
    launch.host_name = host_name();
    launch.runtime_folder = user_runtime_folder();
    launch.pages = &main_asset_table();
    launch.services.open_file_from_command_line = open_file_from_command_line;
    launch.services.install_file_drop_handler = install_file_drop_handler;
    // The Dock first, then the worker.
    launch.services.start_desktop_assist = [](const shell_fw::AppHandle& app) {
        dock::start_desktop_assist(app);
        assist::start_desktop_assist(app);
    };
    launch.services.watch_dock_position = dock::watch_dock_position;
    launch.services.autohide_tools_window = dock::autohide_tools_window;
    launch.services.track_tools_drag = dock::track_tools_drag;
    launch.services.main_window_returns = dock::dock_or_assist_is_on;
    return launch;
}

shell_fw::App build_agent(const AgentLaunch& launch) {
    StartupFacts facts;
    facts.settings = load_agent_settings(launch.settings_file, launch.environment);
    facts.host_name = launch.host_name;
    facts.arguments = launch.arguments;
    std::shared_ptr<AppState> state = build_app_state(facts);
    // What the run keeps on disk goes into a folder of its own, made before anything is written;
    // a later launch that only hands over to the running agent makes one too, and removes it as
    // it ends.
    const auto own_folder = agent_folder(launch.runtime_folder);
    std::shared_ptr<RunFolder> run_folder;
    if (own_folder) {
        if (auto made = RunFolder::make(*own_folder)) {
            run_folder = std::make_shared<RunFolder>(std::move(*made));
            state->run_folder = run_folder->path();
        }
    }

    const AgentServices services = launch.services;
    const auto assist_path = assist::assist_prefs_path(launch.environment);
    auto hub = std::make_shared<assist::AssistHub>(
        std::make_shared<assist::AssistStore>(assist_path, assist::load_assist_prefs(assist_path)));
    auto panels = std::make_shared<dock::DockPanels>();
    panels->file_run_going = [state] { return state->file.job.running.load(); };
    if (services.install_file_drop_handler) {
        panels->install_file_drop = [install = services.install_file_drop_handler](
                                        const shell_fw::AppHandle& app,
                                        const shell_fw::Window& window) {
            install(app, window, true);
        };
    }
    shell_fw::Builder builder;
    // Only a runtime folder is the session's own: in the temporary folder a lock could be met by
    // launches of other sessions, which must each run.
    builder.single_instance(std::make_unique<SingleInstanceLock>(
        launch.runtime_folder ? own_folder : std::nullopt, std::string(kAppIdentifier),
        launch.arguments,
        [services](const shell_fw::AppHandle& app, const std::vector<std::string>& arguments,
                   const std::string& folder) {
            on_second_instance(services, app, arguments, folder);
        }));
    builder.navigation_guard(check_navigation);
    builder.manage(state);
    builder.manage(run_folder);
    builder.manage(hub);
    builder.manage(panels);
    builder.setup([services, arguments = launch.arguments,
                   folder = launch.working_folder](const shell_fw::AppHandle& app) {
        return setup_app(app, services, arguments, folder);
    });
    // The worker calls into the windows: it is stopped and waited for before they go.
    builder.teardown(assist::stop_desktop_assist);
    // Asked to end by the session, the service manager or a terminal, the agent ends as "Quit"
    // ends it.
    builder.quit_signal([](const shell_fw::AppHandle& app) { on_tray_menu(app, "quit"); });
    builder.invoke_handler(commands::dispatch_command);
    builder.window_event_hook(
        [services](const shell_fw::Window& window, const shell_fw::WindowEvent& event) {
            on_window_event(services, window, event);
        });
    return builder.build(context_on_its_own_thread(*launch.pages));
}

int run_agent(const AgentLaunch& launch) {
    shell_fw::App app = build_agent(launch);
    const auto outcome = app.run();
    return end_of_run(app, outcome);
}

int end_of_run(const shell_fw::App& app, const Result<int, shell_fw::RunError>& outcome) {
    // The windows and the tray are gone: what the run kept on disk goes now, also when the
    // process ends below without its exit handlers.
    if (const auto run_folder = app.handle().state<RunFolder>()) run_folder->remove();
    // A failed set-up is a broken invariant; a toolkit that cannot start is a failed build.
    if (!outcome && outcome.error() == shell_fw::RunError::SetupFailed) std::abort();
    // Started outside a desktop session (a terminal over ssh, a service), it would end without a
    // word: it says what it needs.
    if (!outcome && outcome.error() == shell_fw::RunError::NoDisplay)
        std::fputs(kNoDisplay, stderr);
    const int code = outcome ? *outcome : 1;
    // A job still running (a command waiting on the engine or the network, a long poll, a
    // Desktop Assist job past its wait) would meet its libraries torn down under it by the exit
    // handlers: the TLS library frees its locks while a connection is being made on another
    // thread. Such a process ends without them, once what it printed is out.
    if (app.jobs_running() > 0 || !assist::wait_for_job_threads(std::chrono::milliseconds(0))) {
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}

}  // namespace velmir::agent
