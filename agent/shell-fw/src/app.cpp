/*
 * Starts the toolkit, runs its event loop and takes everything down again, while handles on other
 * threads ask for work on that loop. The builder collects hooks and states and moves them into one
 * shared core, which the app and its handles hold together. Requests reach the toolkit's objects
 * as tasks queued on the loop; label checks and menu listeners go through a mutex instead. The run
 * depends on its order: the loop's thread is noted first, then come the toolkit, the web context,
 * the windows, the setup hook and the loop itself, and one closing step undoes them.
 */
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <webkit2/webkit2.h>

#include <algorithm>

#include "app_core.hpp"
#include "page_server.hpp"
#include "popup_menus.hpp"
#include "tray.hpp"
#include "window_impl.hpp"

namespace velmir::shell_fw {
namespace {

// Returning G_SOURCE_REMOVE makes each posted task run once; GLib then destroys the source and
// calls delete_task on the same pointer.
gboolean run_task(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void delete_task(gpointer data) {
    delete static_cast<std::function<void()>*>(data);
}

gboolean on_quit_signal(gpointer data) {
    // A plain pointer is enough here: run() keeps the core alive and removes these sources before
    // it returns.
    AppCore& core = *static_cast<AppCore*>(data);
    // A signal that comes while the app is already ending changes nothing.
    if (core.loop_state.load() == LoopState::Running && core.quit_signal) {
        core.quit_signal(AppHandle(core.shared_from_this()));
    }
    // Keeping the source lets a second signal call the hook again, for instance when the first did
    // not lead to an exit.
    return G_SOURCE_CONTINUE;
}

// The signals come to the loop as events of its own: the toolkit's handler only notes them, so
// the hook runs on the loop's thread and never inside a thread that a signal interrupted.
void watch_quit_signals(AppCore& core) {
    // Without a hook no source is added, so the signals keep the effect they had.
    if (!core.quit_signal) return;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        core.signal_sources.push_back(g_unix_signal_add(signal, on_quit_signal, &core));
    }
}

std::string app_folder(const gchar* base, const std::string& identifier) {
    gchar* path = g_build_filename(base, identifier.c_str(), nullptr);
    std::string out(path);
    g_free(path);
    return out;
}

// One web context for every window: the app's pages and the isolation frame served from the
// tables, both treated as secure origins, pages' storage kept in the app's own data folder.
WebKitWebContext* make_web_context(AppCore& core) {
    const std::string& id = core.context.identifier;
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", app_folder(g_get_user_data_dir(), id).c_str(),
        "base-cache-directory", app_folder(g_get_user_cache_dir(), id).c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    // The context holds its own reference to the data manager, so the one from its creation is
    // dropped here.
    g_object_unref(data);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    register_page_schemes(core, context);
    return context;
}

}  // namespace

// ---- AppCore ----

AppCore::~AppCore() = default;

void AppCore::post(std::function<void()> task) {
    GSource* source = g_idle_source_new();
    // An idle source starts at a lower priority than ordinary events, so a busy loop could hold
    // tasks back. At the default priority they take their turn among those events, and tasks of
    // equal priority run in the order they were posted.
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, run_task, new std::function<void()>(std::move(task)),
                          delete_task);
    // A null context means the default one, which the app's loop runs. Attaching is allowed from
    // any thread and wakes a sleeping loop; the context then keeps the source, so our reference
    // can go.
    g_source_attach(source, nullptr);
    g_source_unref(source);
}

// The labels mirror the keys of `windows` under the mutex, so other threads can ask about a window
// without touching the map that belongs to the loop's thread.
bool AppCore::has_window(std::string_view label) const {
    std::lock_guard lock(mutex_);
    return labels_.find(label) != labels_.end();
}

void AppCore::add_label(const std::string& label) {
    std::lock_guard lock(mutex_);
    labels_.insert(label);
}

void AppCore::remove_label(const std::string& label) {
    std::lock_guard lock(mutex_);
    labels_.erase(label);
}

// Gives a copy, so the caller runs the listeners with the mutex free; a listener that adds another
// would otherwise lock it twice.
std::vector<MenuListener> AppCore::menu_listeners() const {
    std::lock_guard lock(mutex_);
    return menu_listeners_;
}

void AppCore::add_menu_listener(MenuListener listener) {
    std::lock_guard lock(mutex_);
    menu_listeners_.push_back(std::move(listener));
}

WindowImpl* AppCore::find_window(std::string_view label) {
    const auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
}

Result<WindowImpl*, WindowError> AppCore::make_window(WindowSettings settings) {
    // The web context exists only between its creation in run() and the end of that run, so it
    // also tells whether a window can be made at all.
    if (web_context == nullptr) return WindowError::NotRunning;
    if (windows.find(settings.label) != windows.end()) return WindowError::LabelTaken;
    // The page table's keys begin with a slash: "index.html" is looked up as "/index.html", and
    // the same text completes the address opened below.
    const std::string page = "/" + settings.page;
    if (context.assets == nullptr || context.assets->find(page) == nullptr)
        return WindowError::NoPage;
    // Copied before `settings` is moved into the window, which leaves its label unusable here.
    const std::string label = settings.label;
    auto window = std::make_unique<WindowImpl>(*this, std::move(settings));
    WindowImpl* raw = window.get();
    // Entered in the map and the label set before it opens, so that a lookup made while it opens
    // finds it.
    windows.emplace(label, std::move(window));
    add_label(label);
    raw->open(std::string(kAppOrigin) + page);
    return raw;
}

void AppCore::paint_windows(WebPainting found) {
    for (const auto& [label, window] : windows) window->paint(found);
}

void AppCore::forget_window(std::string_view label) {
    const auto it = windows.find(label);
    if (it == windows.end()) return;
    // The label goes first, so other threads stop finding the window before it is destroyed.
    // `label` is not read after the erase, as it may be a view of text the window owns.
    remove_label(it->first);
    windows.erase(it);
}

// ---- AppHandle ----

std::optional<Window> AppHandle::get_window(std::string_view label) const {
    if (!core_->has_window(label)) return std::nullopt;
    return Window(core_, std::string(label));
}

Result<Window, WindowError> AppHandle::create_window(WindowSettings settings) const {
    // Two failures are told apart: no value at all means the loop never answered, while a value
    // may itself carry the error from make_window. On the loop's own thread the task runs
    // directly, so the setup hook can create windows before the loop turns.
    auto made = core_->call_on_main(
        [core = core_, settings = std::move(settings)]() mutable -> Result<Window, WindowError> {
            auto window = core->make_window(std::move(settings));
            if (!window) return window.error();
            return (*window)->handle();
        });
    if (!made) return WindowError::NotRunning;
    return std::move(*made);
}

bool AppHandle::exit(int code) const {
    if (core_->loop_state.load() == LoopState::Ended) return false;
    // The first request decides the code; later ones only repeat the request.
    if (!core_->exit_requested.exchange(true)) core_->exit_code.store(code);
    // Queued rather than called, because g_main_loop_run marks the loop as running when it starts:
    // a quit made directly from the setup hook would be lost, while a queued one is carried out
    // once the loop turns.
    core_->post([core = core_] {
        if (core->loop != nullptr) g_main_loop_quit(core->loop);
    });
    return true;
}

void AppHandle::run_on_main(std::function<void()> task) const {
    core_->post(std::move(task));
}

void AppHandle::spawn_blocking(std::function<void()> job) const {
    core_->pool.spawn(std::move(job));
}

Result<void, TrayError> AppHandle::create_tray(TraySettings settings) const {
    // Checked before going to the loop, so an empty menu gives NoMenu even when the loop is not
    // running.
    if (settings.menu.items.empty()) return TrayError::NoMenu;
    auto made = core_->call_on_main(
        [core = core_, settings = std::move(settings)]() mutable -> Result<void, TrayError> {
            if (core->tray) return TrayError::AlreadyMade;
            core->tray = std::make_unique<TrayImpl>(*core, std::move(settings));
            return {};
        });
    if (!made) return TrayError::NotRunning;
    return *made;
}

bool AppHandle::tray_host_available() const {
    auto found = core_->call_on_main([core = core_] {
        return core->tray_host_override ? *core->tray_host_override : find_tray_host();
    });
    return found.value_or(false);
}

void AppHandle::on_menu_event(MenuListener listener) const {
    core_->add_menu_listener(std::move(listener));
}

const AppContext& AppHandle::context() const {
    return core_->context;
}

const std::any& AppHandle::managed(std::type_index type) const {
    const auto it = core_->states.find(type);
    // Asking for a state nobody registered is a fault of the program.
    if (it == core_->states.end()) std::abort();
    return it->second;
}

// ---- App ----

Result<int, RunError> App::run() {
    AppCore& core = *core_;
    core.main_thread = std::this_thread::get_id();
    const AppHandle handle(core_);
    // When start() returns false the run ends with code 0 before the toolkit is touched, and
    // neither teardown nor the rest of the closing step happens.
    if (core.single_instance && !core.single_instance->start(handle)) return 0;

    auto finish = [&core, &handle](Result<int, RunError> outcome) {
        // Set first, so threads waiting in call_on_main give up at their next check, within about
        // 100 ms, instead of waiting on a loop that no longer turns. The teardown hook comes next,
        // while the tray and windows still exist.
        core.loop_state.store(LoopState::Ended);
        if (core.teardown) core.teardown(handle);
        core.tray.reset();
        core.popups.reset();
        core.windows.clear();
        if (core.single_instance) core.single_instance->stop();
        // From here a quit signal ends the process as it would by default.
        for (const unsigned int source : core.signal_sources) g_source_remove(source);
        core.signal_sources.clear();
        // Handles of the app may outlive the loop on other threads, and with them the pool: its
        // idle threads end now, before the process may end under them.
        core.pool.close();
        return outcome;
    };

    if (!gtk_init_check(nullptr, nullptr)) return finish(RunError::NoDisplay);
    // Answered beside the web context's start, which takes longer; the first windows do not wait
    // for it. Those made before it answered are told on the loop's thread.
    if (!core.painting) core.painting = probe_display_painting();
    // The answer may come on the probe's thread, so the painting is posted to the loop. Weak
    // pointers, checked again inside the task, keep a late answer from holding the core alive.
    core.painting->when_found([weak = std::weak_ptr<AppCore>(core_)](const DisplayPainting& found) {
        const auto alive = weak.lock();
        if (!alive) return;
        alive->post([weak, painting = found.painting] {
            if (const auto still = weak.lock()) still->paint_windows(painting);
        });
    });
    if (!core.context.main_program_name.empty())
        g_set_prgname(core.context.main_program_name.c_str());
    if (!core.context.product_name.empty()) {
        g_set_application_name(core.context.product_name.c_str());
    }
    core.web_context = make_web_context(core);
    core.popups = std::make_unique<PopupMenus>(core);
    core.loop = g_main_loop_new(nullptr, FALSE);
    // Set before the windows and the setup hook, so calls from other threads are queued from now
    // on and answered once the loop turns.
    core.loop_state.store(LoopState::Running);
    watch_quit_signals(core);

    for (const WindowSettings& settings : core.context.windows) {
        if (!core.make_window(settings)) return finish(RunError::WindowFailed);
    }
    if (core.setup) {
        auto set_up = core.setup(handle);
        if (!set_up) return finish(RunError::SetupFailed);
    }
    g_main_loop_run(core.loop);
    g_main_loop_unref(core.loop);
    core.loop = nullptr;
    // The code is that of the first exit request, or 0 when the loop ended without one: exit(3)
    // followed by exit(0) gives 3.
    auto outcome = finish(core.exit_code.load());
    // Released after the closing step has destroyed the windows, whose web views use this context.
    g_object_unref(core.web_context);
    core.web_context = nullptr;
    return outcome;
}

std::size_t App::jobs_running() const {
    // Once the run has closed the pool its idle threads are gone: those left are busy.
    return core_->pool.thread_count();
}

// ---- Builder ----

Builder::Builder() = default;

Builder& Builder::single_instance(std::unique_ptr<SingleInstance> facility) {
    single_instance_ = std::move(facility);
    return *this;
}

Builder& Builder::navigation_guard(NavigationGuard guard) {
    guard_ = std::move(guard);
    return *this;
}

Builder& Builder::setup(SetupHook hook) {
    setup_ = std::move(hook);
    return *this;
}

Builder& Builder::teardown(TeardownHook hook) {
    teardown_ = std::move(hook);
    return *this;
}

Builder& Builder::quit_signal(QuitSignalHook hook) {
    quit_signal_ = std::move(hook);
    return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
    invoke_ = std::move(handler);
    return *this;
}

Builder& Builder::window_event_hook(WindowEventHook hook) {
    window_event_ = std::move(hook);
    return *this;
}

// Moves the hooks and states out of the builder, so one builder serves for one app. From here on
// the states are only read, which is why managed() needs no lock.
App Builder::build(AppContext context) {
    auto core = std::make_shared<AppCore>();
    core->context = std::move(context);
    core->single_instance = std::move(single_instance_);
    core->navigation_guard = std::move(guard_);
    for (auto& [type, state] : states_) core->states.insert_or_assign(type, std::move(state));
    core->setup = std::move(setup_);
    core->teardown = std::move(teardown_);
    core->quit_signal = std::move(quit_signal_);
    core->invoke = std::move(invoke_);
    core->window_event = std::move(window_event_);
    return App(std::move(core));
}

}  // namespace velmir::shell_fw
