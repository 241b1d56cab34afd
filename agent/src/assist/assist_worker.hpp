#pragma once
// The assist worker: all Desktop Assist state, on one thread. It follows the selection in the
// program in front, keeps the shield beside it, runs the text flows (picker, encryption and
// paste-back, decryption and card) and answers the popup's commands. Other threads reach it only
// through its queue and channels.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "assist/assist_command.hpp"
#include "assist/assist_jobs.hpp"
#include "assist/assist_ports.hpp"
#include "assist/view_board.hpp"
#include "assist/worker_queue.hpp"
#include "desktop/clipboard_owner.hpp"
#include "desktop/foreground_window.hpp"
#include "desktop/global_hotkeys.hpp"
#include "desktop/key_input.hpp"
#include "desktop/selection_probe.hpp"

namespace velmir::agent::assist {

using Clock = std::chrono::steady_clock;

// The desktop as the worker reaches it; every layer lives on the worker's thread.
struct WorkerLayers {
    desktop::SelectionProbe* probe = nullptr;
    desktop::ForegroundWindow* foreground = nullptr;
    desktop::ClipboardOwner* clipboard = nullptr;
    desktop::KeyInput* keys = nullptr;
    desktop::GlobalHotkeys* hotkeys = nullptr;
};

struct WorkerDeps {
    std::shared_ptr<AssistCores> cores;
    AssistPrefsPort* prefs = nullptr;
    ViewBoard* board = nullptr;
    PopupWindow* popup = nullptr;
    JobStarter start_job = start_job_thread;
    std::function<Clock::time_point()> now = Clock::now;
    std::function<void(std::chrono::milliseconds)> sleep;
    pid_t own_pid = 0;
};

// Where a flow's text came from.
struct FlowText {
    SecureString text;  // the whole selection as read, blank margins included
    desktop::WindowId window = desktop::kNoWindow;
    desktop::TextElement element;  // none when the text came through the copy fallback
};

namespace flow {
struct Idle {};
struct WaitingForGroups {
    FlowText from;
};
struct Picking {
    FlowText from;
};
struct Encrypting {
    FlowText from;
};
struct Decrypting {};
struct ShowingCard {};
}  // namespace flow
using FlowState = std::variant<flow::Idle, flow::WaitingForGroups, flow::Picking, flow::Encrypting,
                               flow::Decrypting, flow::ShowingCard>;

enum class FlowKind : std::uint8_t {
    Idle,
    WaitingForGroups,
    Picking,
    Encrypting,
    Decrypting,
    ShowingCard
};

// How a flow was asked for: the shield click decides by the token test.
enum class StartMode : std::uint8_t { Encrypt, Decrypt, Automatic };

struct GroupCache {
    std::string user_id;
    std::vector<AssistProject> projects;
    Clock::time_point loaded_at;
};

class AssistWorker {
  public:
    static constexpr std::size_t kMaxCoreBytes = 1'048'576;
    static constexpr std::size_t kReadCharacters = 1'048'577;

    AssistWorker(WorkerLayers layers, WorkerDeps deps, std::shared_ptr<WorkerQueue> queue,
                 std::shared_ptr<Channel<AssistCommand>> commands);
    AssistWorker(const AssistWorker&) = delete;
    AssistWorker& operator=(const AssistWorker&) = delete;
    ~AssistWorker();

    // Applies the preferences; the worker is running from here on.
    void begin();
    // Hotkeys given back, popup hidden; the state is released with the object.
    void end();

    // One message from the queue.
    void handle(WorkerMessage message);

    // For tests and the benchmark: what the worker holds now.
    FlowKind flow_kind() const noexcept { return static_cast<FlowKind>(flow_.index()); }
    std::uint64_t generation() const noexcept { return generation_; }
    bool load_in_flight() const noexcept { return load_in_flight_; }
    const std::optional<GroupCache>& group_cache() const noexcept { return cache_; }

  private:
    // Messages.
    void drain_commands();
    void drain_results();
    void on_timer();
    void carry_out(AssistCommand command);

    // Preferences and hotkeys.
    void apply_prefs();
    void set_hotkeys(bool on);

    // The flow.
    void track_selection();
    void read_selection_and_start(desktop::SelectionTarget target, StartMode mode);
    void start_text_flow(SecureString text, desktop::WindowId window, desktop::TextElement element,
                         StartMode mode);
    void start_encryption(FlowText from, std::string group_id);
    void show_decrypted_card(DecryptedText decrypted);
    void paste_encrypted_token(FlowText from, const SecureString& token);
    void on_hotkey(StartMode mode);
    void show_notice(bool ok, std::string title, std::string message);
    void hide_popup();
    void cancel_flow();
    void show_view(AssistView view, bool activate);
    // The window's size for a view of that kind: the page's last for the kind, or the kind's own.
    ViewSize size_for(ViewKind kind) const;
    void fit_view(std::uint64_t version, ViewSize size);
    // Whether the popup came to the front within the wait.
    bool await_own_front();
    // Whether the text's window has the focus back once the popup is gone, waited for while no
    // other program's window comes to the front.
    bool await_text_window(desktop::WindowId window);
    // Whether the text's element still has the very text selected that was encrypted.
    bool selection_kept(const FlowText& from);
    void refocus(desktop::WindowId window);
    desktop::WindowId front_window();
    bool is_own(desktop::WindowId window);
    bool is_blocked(desktop::WindowId window);
    desktop::ScreenRect mouse_rect();

    // Jobs and the group cache.
    void spawn_job(AssistJob job);
    void handle_result(AssistJobResult outcome);
    std::optional<std::string> refresh_session_user();
    void reload_groups_if_stale();
    void start_group_load(const std::string& user_id);

    WorkerLayers layers_;
    WorkerDeps deps_;
    std::shared_ptr<WorkerQueue> queue_;
    std::shared_ptr<Channel<AssistCommand>> commands_;
    std::shared_ptr<JobReturn> job_return_;

    struct Dismissed {
        desktop::WindowId window;
        desktop::ScreenRect anchor;
    };
    std::optional<Dismissed> dismissed_;
    FlowState flow_ = flow::Idle{};
    std::optional<std::string> session_user_;
    std::optional<GroupCache> cache_;
    std::optional<std::string> last_group_;
    std::optional<desktop::SelectionTarget> target_;
    std::optional<Clock::time_point> notice_deadline_;
    std::optional<Clock::time_point> last_load_request_;
    std::uint64_t generation_ = 0;
    desktop::ScreenRect anchor_{};
    desktop::WindowId flow_window_ = desktop::kNoWindow;
    desktop::ScreenRect shield_anchor_{};
    std::optional<SelectionMode> shield_mode_;
    bool dragged_ = false;
    // The size the page last gave a view of this kind: where the desktop shows the window's clear
    // parts black, the window takes the size of what its view shows rather than the kind's.
    struct Fitted {
        ViewKind kind = ViewKind::Hidden;
        ViewSize size{};
    };
    std::optional<Fitted> fitted_;
    // Whether the popup has had the front since it was last shown with the focus asked for.
    bool had_front_ = false;
    bool load_in_flight_ = false;
    bool hotkeys_on_ = false;
};

}  // namespace velmir::agent::assist
