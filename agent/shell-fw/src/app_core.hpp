#pragma once
// The running app behind every handle: what the builder registered, and the toolkit's state,
// which only the event loop's thread touches.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <typeindex>
#include <vector>

#include "blocking_pool.hpp"
#include "page_message.hpp"
#include "shell-fw/app.hpp"
#include "shell-fw/web_painting.hpp"

typedef struct _GMainLoop GMainLoop;
typedef struct _WebKitWebContext WebKitWebContext;

namespace velmir::shell_fw {

class WindowImpl;
class TrayImpl;
class PopupMenus;

enum class LoopState : int { NotStarted, Running, Ended };

class AppCore : public std::enable_shared_from_this<AppCore> {
  public:
    AppCore() = default;
    AppCore(const AppCore&) = delete;
    AppCore& operator=(const AppCore&) = delete;
    ~AppCore();

    // Registered by the builder; fixed afterwards.
    AppContext context;
    std::unique_ptr<SingleInstance> single_instance;
    NavigationGuard navigation_guard;
    std::map<std::type_index, std::any> states;
    SetupHook setup;
    TeardownHook teardown;
    QuitSignalHook quit_signal;
    InvokeHandler invoke;
    WindowEventHook window_event;
    BlockingPool pool;
    ReplayGuard seen_seals;  // of every window: they share the run's key

    // Any thread.
    std::atomic<LoopState> loop_state{LoopState::NotStarted};
    std::atomic<int> exit_code{0};
    std::atomic<bool> exit_requested{false};
    std::thread::id main_thread;
    void post(std::function<void()> task);
    bool on_main_thread() const { return std::this_thread::get_id() == main_thread; }
    bool has_window(std::string_view label) const;
    void add_label(const std::string& label);
    void remove_label(const std::string& label);
    std::vector<MenuListener> menu_listeners() const;
    void add_menu_listener(MenuListener listener);

    // Runs `task` on the event loop and waits for its result; none when the loop is not running
    // or ends before it gets to the task.
    template <class F>
    auto call_on_main(F task) -> std::optional<decltype(task())>;

    // Event loop thread only.
    WebKitWebContext* web_context = nullptr;
    // The display's probe, asked as the toolkit starts (a test may put its own in first). Web
    // views made before it answered paint on the CPU, and paint as it says once it has.
    std::shared_ptr<PaintingAnswer> painting;
    GMainLoop* loop = nullptr;
    std::map<std::string, std::unique_ptr<WindowImpl>, std::less<>> windows;
    std::unique_ptr<TrayImpl> tray;
    std::unique_ptr<PopupMenus> popups;
    std::optional<bool> tray_host_override;
    std::vector<unsigned int> signal_sources;  // the loop's sources of the quit signals
    WindowImpl* find_window(std::string_view label);
    Result<WindowImpl*, WindowError> make_window(WindowSettings settings);
    void forget_window(std::string_view label);
    // Every window's web view paints as `found` from now on.
    void paint_windows(WebPainting found);

  private:
    mutable std::mutex mutex_;
    std::set<std::string, std::less<>> labels_;
    std::vector<MenuListener> menu_listeners_;
};

template <class F>
auto AppCore::call_on_main(F task) -> std::optional<decltype(task())> {
    using T = decltype(task());
    if (on_main_thread()) return task();
    if (loop_state.load() != LoopState::Running) return std::nullopt;
    struct Slot {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<T> value;
        bool finished = false;
    };
    auto slot = std::make_shared<Slot>();
    post([slot, task = std::move(task)]() mutable {
        auto value = task();
        std::lock_guard lock(slot->mutex);
        slot->value.emplace(std::move(value));
        slot->finished = true;
        slot->done.notify_all();
    });
    std::unique_lock lock(slot->mutex);
    while (!slot->done.wait_for(lock, std::chrono::milliseconds(100),
                                [&] { return slot->finished; })) {
        if (loop_state.load() != LoopState::Running) return std::nullopt;
    }
    return std::move(slot->value);
}

}  // namespace velmir::shell_fw
