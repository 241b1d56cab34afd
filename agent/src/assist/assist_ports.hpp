#pragma once
// What the assist worker uses of the rest of the agent, each behind a small interface so that
// the worker can run against the real agent or against a test's stand-ins: the account and text
// cores, the preferences and status flags, the popup window, and the starting of job threads.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "account/session.hpp"
#include "assist/assist_view.hpp"
#include "base/result.hpp"
#include "base/secure_bytes.hpp"
#include "desktop/screen_place.hpp"
#include "engine_client/command_error.hpp"

namespace velmir::agent::assist {

using engine_client::CommandError;

struct DecryptedText {
    SecureString text;
    std::string group_id;
};

// The account and the text cores; called from job threads (and current_user from the worker),
// so safe from any thread.
class AssistCores {
  public:
    virtual ~AssistCores() = default;
    // Never waits: Busy when someone holds the session.
    virtual account::CurrentUser current_user() = 0;
    // The signed-in person's projects with their groups (projects without groups left out).
    virtual Result<std::vector<AssistProject>, CommandError> load_groups() = 0;
    virtual Result<SecureString, CommandError> encrypt(const SecureString& text,
                                                       const std::string& group_id) = 0;
    virtual Result<DecryptedText, CommandError> decrypt(const SecureString& token) = 0;
};

// The preferences as the worker reads them.
struct WorkerPrefs {
    bool enabled = false;
    bool copy_fallback = false;
    std::vector<std::string> blocked_apps;
};

// The preferences and status flags the worker shares with the Settings page.
class AssistPrefsPort {
  public:
    virtual ~AssistPrefsPort() = default;
    virtual WorkerPrefs prefs() = 0;
    // Appends a program name to the blocked programs and saves.
    virtual void block_program(const std::string& name) = 0;
    // Turns Desktop Assist off and saves.
    virtual void disable() = 0;
    virtual void set_running(bool running) = 0;
    virtual void set_shortcuts(bool shortcuts) = 0;
    // The worker has acted on the preferences it last read through prefs().
    virtual void prefs_applied() {}
};

// The "assist" window. Placement and focus are the window's business; the worker says where
// the selection is, the window's size, whether the view takes the keyboard focus and which
// window it stays above.
struct PopupPlacement {
    desktop::ScreenRect anchor;
    bool dragged = false;
    bool activate = false;
    ViewSize size{};  // logical pixels
    // The other program's window the view stands by (the shield, by its selection's): the popup
    // stays just above it, and under whatever comes over it. None: above every window.
    desktop::WindowId above = desktop::kNoWindow;
};
class PopupWindow {
  public:
    virtual ~PopupWindow() = default;
    // Creates the window, hidden, when missing: its page draws each view and gives its size
    // before the window shows it.
    virtual void prepare() = 0;
    // Creates the window when missing, sizes and places it, shows it.
    virtual void present(ViewKind kind, const PopupPlacement& placement) = 0;
    virtual void hide() = 0;
    // Opens the main window's Settings view.
    virtual void open_settings() = 0;
};

// Starts `body` on a detached thread; false when no thread could be made (body not run).
using JobStarter = std::function<bool(std::function<void()> body)>;
// The starter the agent uses: threads named "velmir-assist-j" (15 bytes, the most a Linux thread
// name holds) with a 2 MiB stack.
bool start_job_thread(std::function<void()> body);
// Waits until every job that start_job_thread started has ended, at most `limit`; false when some
// still run. For the agent's end: a job left running while the process exits meets what it uses
// (the TLS library's locks among them) already torn down by the exit.
bool wait_for_job_threads(std::chrono::milliseconds limit);

}  // namespace velmir::agent::assist
