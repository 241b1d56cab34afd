#pragma once
// The application: a builder that registers what the program brings (single instance, navigation
// guard, managed states, set-up hook, invoke handler, window-event hook), the app context it is
// built from, and the handle through which the running program reaches its windows, tray and
// states from any thread.

#include <any>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "shell-fw/app_origin.hpp"
#include "shell-fw/assets.hpp"
#include "shell-fw/command.hpp"
#include "shell-fw/window.hpp"

namespace velmir::shell_fw {

struct Icon {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;  // width * height * 4 bytes, rows top to bottom
};

struct AppContext {
    std::string product_name;       // shown as the application's name
    std::string main_program_name;  // the windows' class name
    std::string version;
    std::string identifier;               // reverse-domain name; names the app's data folders
    std::vector<WindowSettings> windows;  // created, in order, before the set-up hook runs
    std::string content_security_policy;  // attached to every page, amended by the page hashes
    bool freeze_prototype = true;         // Object.prototype frozen before any page script runs
    const AssetTable* assets = nullptr;
    std::optional<Icon> default_window_icon;
    IsolationFrame isolation;
    CommandWindowAcl acl;
    // A window's first show waits for its page's first frame, but no longer than this: the first
    // thing it shows is its page, never a blank window.
    std::chrono::milliseconds first_frame_wait{5000};
};

// A navigation about to happen, its scheme and host in lower case.
struct NavigationUrl {
    std::string scheme;
    std::string host;
    std::string text;  // the whole address
};
using NavigationGuard = std::function<bool(const NavigationUrl&)>;  // true: allow

class AppHandle;

// Runs first, before the toolkit starts and before any window exists.
class SingleInstance {
  public:
    virtual ~SingleInstance() = default;
    // True: this process is the app; false: another instance took over and this process ends
    // with exit code 0.
    virtual bool start(const AppHandle& app) = 0;
    // The app is ending.
    virtual void stop() noexcept = 0;
};

enum class SetupError : std::uint8_t { TrayFailed };
using SetupHook = std::function<Result<void, SetupError>(const AppHandle&)>;
// Runs once on the event loop's thread when the app ends, before its windows, tray and pool go:
// threads of the app that use what the windows share with them (the toolkit's connections) are
// ended here. Calls to the loop's thread from other threads get no answer from here on.
using TeardownHook = std::function<void(const AppHandle&)>;
using MenuListener = std::function<void(const AppHandle&, std::string_view item_id)>;
// Runs on the event loop's thread, while the loop runs, for each SIGTERM, SIGINT or SIGHUP (the
// session or the service manager ending the program, Ctrl+C, the terminal gone).
using QuitSignalHook = std::function<void(const AppHandle&)>;

struct TraySettings {
    std::string id;
    std::string tooltip;
    Menu menu;
    std::optional<Icon> icon;
    // The indicator takes a picture only as a file: it is written into this folder, which the
    // program keeps private, and removed with the tray. Empty: the tray shows no picture.
    std::string folder;
    MenuListener on_menu;
};

enum class TrayError : std::uint8_t { AlreadyMade, NoMenu, NotRunning };

class AppHandle {
  public:
    explicit AppHandle(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

    std::optional<Window> get_window(std::string_view label) const;
    Result<Window, WindowError> create_window(WindowSettings settings) const;

    // Ends the event loop with `code`; false when the loop is gone already.
    bool exit(int code) const;
    // Runs `task` on the event loop's thread, after what is queued before it.
    void run_on_main(std::function<void()> task) const;
    // Runs a job that may wait for a long time; waiting jobs never hold up the others.
    void spawn_blocking(std::function<void()> job) const;

    Result<void, TrayError> create_tray(TraySettings settings) const;
    // Whether a tray host shows the tray icon; without one the icon's menu cannot be reached.
    bool tray_host_available() const;
    // Listeners of the menus popped up at the cursor (Window::popup_menu).
    void on_menu_event(MenuListener listener) const;

    const AppContext& context() const;

    template <class T>
    std::shared_ptr<T> state() const {
        return std::any_cast<std::shared_ptr<T>>(managed(std::type_index(typeid(T))));
    }

    const std::shared_ptr<AppCore>& core() const noexcept { return core_; }

  private:
    const std::any& managed(std::type_index type) const;
    std::shared_ptr<AppCore> core_;
};

// Handles every call that passed both gates, on the event loop's thread. Returns false when it
// does not know the command; the framework then refuses the call with its not-found text.
using InvokeHandler =
    std::function<bool(const AppHandle&, const CommandRequest&, const Responder&)>;

enum class RunError : std::uint8_t {
    NoDisplay,     // the toolkit could not start
    SetupFailed,   // the set-up hook reported an error
    WindowFailed,  // a configured window could not be made
};

class App {
  public:
    explicit App(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}
    AppHandle handle() const { return AppHandle(core_); }
    // Starts the single-instance facility, the toolkit, the configured windows and the set-up
    // hook, then runs the event loop on the calling thread until the app exits. Gives the exit
    // code, 0 when another instance took over.
    Result<int, RunError> run();
    // Jobs still running after run() returned (a command waiting on the engine or the network, a
    // long poll): nothing waits for them, and the libraries they use must not be torn down under
    // them by the process's exit handlers.
    std::size_t jobs_running() const;

  private:
    std::shared_ptr<AppCore> core_;
};

class Builder {
  public:
    Builder();
    Builder& single_instance(std::unique_ptr<SingleInstance> facility);
    Builder& navigation_guard(NavigationGuard guard);
    template <class T>
    Builder& manage(std::shared_ptr<T> state) {
        states_.emplace_back(std::type_index(typeid(T)), std::any(std::move(state)));
        return *this;
    }
    Builder& setup(SetupHook hook);
    Builder& teardown(TeardownHook hook);
    // Without one, those signals end the process at once, as they do by default.
    Builder& quit_signal(QuitSignalHook hook);
    Builder& invoke_handler(InvokeHandler handler);
    Builder& window_event_hook(WindowEventHook hook);
    App build(AppContext context);

  private:
    std::unique_ptr<SingleInstance> single_instance_;
    NavigationGuard guard_;
    std::vector<std::pair<std::type_index, std::any>> states_;
    SetupHook setup_;
    TeardownHook teardown_;
    QuitSignalHook quit_signal_;
    InvokeHandler invoke_;
    WindowEventHook window_event_;
};

}  // namespace velmir::shell_fw
