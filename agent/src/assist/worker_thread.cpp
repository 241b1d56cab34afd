#include "assist/worker_thread.hpp"

#include <glib.h>
#include <pthread.h>

#include <future>
#include <thread>
#include <utility>

#include "app_state.hpp"
#include "assist/assist_worker.hpp"
#include "assist/popup_place.hpp"
#include "desktop/desktop_session.hpp"
#include "desktop/probe_process.hpp"
#include "shell-fw/screen.hpp"
#include "text/text_cores.hpp"
#include "window_events.hpp"
#include "window_table.hpp"
#include "workspace/fetch_workspace.hpp"

namespace velmir::agent::assist {
namespace {

using namespace std::chrono_literals;

// How long the agent's end waits for jobs still running.
constexpr std::chrono::milliseconds kJobsAtTheEnd = 5s;

class AgentCores : public AssistCores {
  public:
    explicit AgentCores(std::shared_ptr<AppState> state) : state_(std::move(state)) {}

    account::CurrentUser current_user() override {
        return state_->account.session.current_user_id();
    }

    Result<std::vector<AssistProject>, CommandError> load_groups() override {
        auto reply =
            workspace::fetch_workspace({state_->engine_client, state_->gateway,
                                        state_->account.session, state_->account.workspace_loads});
        if (!reply) return reply.error();
        std::vector<AssistProject> projects;
        for (const account::WorkspaceProject& project : reply->projects) {
            if (project.groups.empty()) continue;
            AssistProject shown{project.name, {}};
            for (const account::WorkspaceGroup& group : project.groups) {
                shown.groups.push_back(
                    {group.id, group.name, group.device_status, group_usable(group.device_status)});
            }
            projects.push_back(std::move(shown));
        }
        return projects;
    }

    Result<SecureString, CommandError> encrypt(const SecureString& text,
                                               const std::string& group_id) override {
        auto reply = text::encrypt_text_for_group(state_->engine_client, state_->account.session,
                                                  {text.data(), text.size()}, group_id);
        if (!reply) return reply.error();
        return SecureString(reply->token);
    }

    Result<DecryptedText, CommandError> decrypt(const SecureString& token) override {
        auto reply = text::decrypt_token_text(state_->engine_client, state_->account.session,
                                              {token.data(), token.size()});
        if (!reply) return reply.error();
        return DecryptedText{std::move(reply->text), std::move(reply->group_id)};
    }

  private:
    std::shared_ptr<AppState> state_;
};

class ShellPopup : public PopupWindow {
  public:
    explicit ShellPopup(shell_fw::AppHandle app) : app_(std::move(app)) {}

    void prepare() override { (void)window(); }

    void present(ViewKind kind, const PopupPlacement& placement) override {
        std::optional<shell_fw::Window> window = this->window();
        if (!window) return;
        // One question to the window's event loop per view: on this display every monitor
        // draws at the scale of the windows on it, so the monitor's answer serves for both.
        const desktop::ScreenRect& anchor = placement.anchor;
        const auto monitor = shell_fw::monitor_nearest(
            app_,
            {anchor.left, anchor.top, anchor.right - anchor.left, anchor.bottom - anchor.top});
        const ViewSize logical = placement.size;
        const PopupBox size = popup_size(logical, monitor ? monitor->scale : 1.0);
        PopupBox box = place_by_anchor(size, anchor, work_area_of(monitor));
        if (placement.dragged) {
            const auto at = window->outer_position();
            const auto was = window->outer_size();
            if (at && was && was->width > 0 && was->height > 0)
                box = keep_dragged(size, at->x, at->y,
                                   work_area_of(shell_fw::monitor_nearest(
                                       app_, {at->x, at->y, was->width, was->height})));
        }
        // The shield acts on the selection in the program in front: clicked, it leaves the
        // keyboard focus there, as the Dock's button does. Had the window manager moved the
        // focus to it during the click, that program would answer for no selection meanwhile,
        // and the shield went down under the press. Every other view may take the focus.
        window->set_focusable(kind != ViewKind::Shield);
        window->stay_above(static_cast<std::uint64_t>(placement.above));
        window->set_inner_size({logical.width, logical.height});
        window->set_position({box.x, box.y});
        window->show();
        if (placement.activate) window->set_focus();
    }

    void hide() override {
        if (auto window = app_.get_window(window_label(AgentWindow::Assist))) window->hide();
    }

    void open_settings() override { show_main_with_event(app_, DomEvent::OpenSettings); }

  private:
    // The window, made (hidden) when missing; none when it cannot be made.
    std::optional<shell_fw::Window> window() {
        if (auto window = app_.get_window(window_label(AgentWindow::Assist))) return window;
        auto made = app_.create_window(window_settings(AgentWindow::Assist));
        if (!made) return std::nullopt;
        return std::move(*made);
    }

    // A monitor's work area; the usual screen when no monitor answered.
    static desktop::ScreenRect work_area_of(
        const Result<shell_fw::MonitorInfo, shell_fw::ScreenError>& monitor) {
        if (!monitor) return kFallbackWorkArea;
        const shell_fw::PhysicalRect& work = monitor->work_area;
        return {work.x, work.y, work.x + work.width, work.y + work.height};
    }

    shell_fw::AppHandle app_;
};

void run_worker(WorkerStart start, std::shared_ptr<WorkerQueue> queue,
                std::shared_ptr<Channel<AssistCommand>> commands, std::promise<void> report) {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    if (start.before_report) start.before_report();
    report.set_value();

    AssistPrefsPort& prefs = start.hub->prefs();
    auto display = desktop::DesktopDisplay::open();
    std::unique_ptr<desktop::ForegroundWindow> foreground;
    std::unique_ptr<desktop::SelectionProbe> probe;
    if (display) {
        foreground = desktop::make_x11_foreground_window(*display);
        // In a process of its own: the toolkit's accessibility bridge keeps this process's bus
        // connection on the toolkit's thread.
        probe = desktop::make_probe_process(
            context,
            [queue](desktop::AccessEvent event) {
                queue->post(event == desktop::AccessEvent::FocusChanged ? WorkerMessage::Focus
                                                                        : WorkerMessage::Selection);
            },
            start.own_pid, start.probe_program);
    }
    if (!display || !probe) {
        prefs.set_running(false);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
        return;
    }
    auto hotkeys =
        desktop::make_x11_global_hotkeys(*display, context, [queue](desktop::Hotkey key) {
            queue->post(key == desktop::Hotkey::Encrypt ? WorkerMessage::HotkeyEncrypt
                                                        : WorkerMessage::HotkeyDecrypt);
        });
    auto keys = desktop::make_xtest_key_input(*display);
    auto clipboard = desktop::make_x11_clipboard_owner();

    WorkerLayers layers{probe.get(), foreground.get(), clipboard.get(), keys.get(), hotkeys.get()};
    WorkerDeps deps;
    deps.cores = start.cores;
    deps.prefs = &prefs;
    deps.board = &start.hub->board();
    deps.popup = start.popup.get();
    deps.sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
    deps.own_pid = start.own_pid;
    AssistWorker worker(layers, std::move(deps), queue, commands);
    bool stopping = false;
    queue->attach(context, [&worker, &stopping](WorkerMessage message) {
        if (message == WorkerMessage::Stop) stopping = true;
        worker.handle(message);
    });
    worker.begin();
    GSource* timer = g_timeout_source_new(250);
    g_source_set_callback(
        timer,
        +[](gpointer data) -> gboolean {
            static_cast<WorkerQueue*>(data)->post(WorkerMessage::Timer);
            return G_SOURCE_CONTINUE;
        },
        queue.get(), nullptr);
    g_source_attach(timer, context);
    // Until the agent ends (stop_desktop_assist): a closed command channel does not stop it.
    while (!stopping) g_main_context_iteration(context, TRUE);
    worker.end();
    g_source_destroy(timer);
    g_source_unref(timer);
    queue->detach();
    // The layers go in the reverse order of their making, on this thread, which the probe
    // process's and the display's sources belong to.
    hotkeys.reset();
    probe.reset();
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
}

}  // namespace

std::shared_ptr<AssistCores> make_agent_cores(std::shared_ptr<AppState> state) {
    return std::make_shared<AgentCores>(std::move(state));
}

std::unique_ptr<PopupWindow> make_shell_popup(shell_fw::AppHandle app) {
    return std::make_unique<ShellPopup>(std::move(app));
}

bool start_assist_worker(WorkerStart start, std::chrono::milliseconds wait) {
    std::promise<void> promise;
    std::future<void> report = promise.get_future();
    std::shared_ptr<AssistHub> hub = start.hub;
    // Made here, so that a worker can be stopped before its loop runs: the queue keeps the stop
    // until the loop takes it.
    auto queue = std::make_shared<WorkerQueue>();
    auto commands = std::make_shared<Channel<AssistCommand>>();
    try {
        std::thread worker(run_worker, std::move(start), queue, commands, std::move(promise));
        pthread_setname_np(worker.native_handle(), "velmir-assist");
        hub->keep_thread(std::move(worker), queue);
    } catch (const std::system_error&) {
        return false;
    }
    if (report.wait_for(wait) != std::future_status::ready) {
        // Too late to be used (no command would reach it), it ends as soon as it runs, rather
        // than serving the desktop half-connected; the agent's end waits for it.
        queue->post(WorkerMessage::Stop);
        return false;
    }
    hub->fill_slot(std::move(commands), std::move(queue));
    return true;
}

void stop_desktop_assist(const shell_fw::AppHandle& app) {
    if (auto hub = app.state<AssistHub>()) hub->stop_worker();
    // A job still waiting on the network when the process exits would meet the TLS library torn
    // down under it; one that outlasts its time limit here is left to the exit.
    (void)wait_for_job_threads(kJobsAtTheEnd);
}

void start_desktop_assist(const shell_fw::AppHandle& app) {
    // Through XWayland the worker would reach only the programs that run through it too, and
    // still say it runs: it is not started, and Settings says why.
    if (desktop::current_desktop_session() == desktop::DesktopSession::Wayland) {
        app.state<AssistHub>()->store().set_unsupported();
        return;
    }
    auto hub = app.state<AssistHub>();
    WorkerStart start;
    start.hub = hub;
    start.cores = make_agent_cores(app.state<AppState>());
    start.popup = make_shell_popup(app);
    if (!start_assist_worker(std::move(start))) return;
    hub->connect_worker();
}

}  // namespace velmir::agent::assist
