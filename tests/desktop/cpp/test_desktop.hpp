#pragma once
// A whole desktop for tests that drive real programs: an X server (Xvfb, 1920x1080), a window
// manager (openbox), a private session bus, the accessibility bus with accessibility switched
// on, test windows (test_window.py, GTK with its accessibility bridge), and the command-line
// tools that press keys, move windows and read the clipboard (xdotool, xclip). Every process is
// started and stopped by its pid, and dies with the test process. A failing test leaves a
// screenshot of the desktop in <build>/desktop-screenshots/.
//
// One desktop per test program: starting one takes seconds, so tests share it (shared()) and
// leave it as they found it (no window of theirs left open, the clipboard theirs to set).

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmir::test {

// A program started for a test: stopped (SIGTERM, then SIGKILL after 2 s) with the object, and
// by the kernel when the test process ends.
class DesktopChild {
  public:
    struct Options {
        bool pipe_stdin = false;
        bool pipe_stdout = false;
        // Extra environment, NAME=value.
        std::vector<std::string> environment;
    };
    DesktopChild(const std::vector<std::string>& argv, const Options& options);
    DesktopChild(const DesktopChild&) = delete;
    DesktopChild& operator=(const DesktopChild&) = delete;
    ~DesktopChild();

    pid_t pid() const { return pid_; }
    bool running();
    void stop();
    // Writes to its standard input; false when it is gone.
    bool write(const std::string& text);
    void close_stdin();
    // The next line of its standard output, none at its end or after `wait`.
    std::optional<std::string> read_line(std::chrono::milliseconds wait);
    // Its standard output up to its end, or what came within `wait`.
    std::string read_all(std::chrono::milliseconds wait);
    // Its exit status once it ended (-1 when a signal ended it), none when it still runs after
    // `wait`.
    std::optional<int> wait_exit(std::chrono::milliseconds wait);

  private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    std::string pending_;
};

// Starts openbox on the display in DISPLAY and waits until it manages the screen; null when it
// did not come in time.
std::unique_ptr<DesktopChild> start_window_manager();

// A process stopped for as long as the object lives, as a loaded machine holds it up.
class HeldStill {
  public:
    explicit HeldStill(pid_t pid) : pid_(pid), stopped_(pid > 0 && kill(pid, SIGSTOP) == 0) {}
    HeldStill(const HeldStill&) = delete;
    HeldStill& operator=(const HeldStill&) = delete;
    ~HeldStill() {
        if (stopped_) kill(pid_, SIGCONT);
    }
    bool stopped() const { return stopped_; }

  private:
    pid_t pid_;
    bool stopped_;
};

// What a command-line tool did: its exit status (-1 when it had to be killed) and its output.
struct ToolRun {
    int status = -1;
    std::string out;
};

// Runs a tool to its end, at most `limit`; input goes to its standard input.
ToolRun run_tool(const std::vector<std::string>& argv, const std::string& input = {},
                 std::chrono::milliseconds limit = std::chrono::seconds(15));

// The running children of `parent` whose command line holds `argument`, in no order.
std::vector<pid_t> children_with_argument(pid_t parent, std::string_view argument);
// Whether the process ended: no such process, or one that only waits to be reaped.
bool process_ended(pid_t pid);

// A place on screen, as a test window reports one.
struct WindowRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool contains(int px, int py) const {
        return px >= x && px < x + width && py >= y && py < y + height;
    }
    friend bool operator==(const WindowRect&, const WindowRect&) = default;
};

// A window's place and size as the X server holds them (xwininfo): its corner on the screen and
// its own size, not its frame's; all -1 when xwininfo knows no such window.
WindowRect x_geometry(std::uint64_t xid);
// Asks the window manager to close the window, as its title bar's close button does
// (_NET_CLOSE_WINDOW); false when the display cannot be reached.
bool close_window(std::uint64_t xid);
// What the screen shows in a rectangle, row by row, as 0xRRGGBB; empty when it cannot be read.
std::vector<std::uint32_t> screen_pixels(const WindowRect& rect);
// How many of them are pure black, along the rectangle's edges `depth` pixels deep (where a window
// whose clear parts the desktop cannot show through has its black margins); SIZE_MAX when the
// screen cannot be read.
std::size_t black_on_edges(const WindowRect& rect, int depth = 3);
// Saves what the screen shows in a rectangle, widened by `margin` on each side within the screen,
// as a PNG; false when it could not.
bool save_screen_area(const std::string& path, const WindowRect& rect, int margin = 24);

// The tooltips the screen shows now: mapped override-redirect windows of the tooltip type, as the
// X server holds them (a toolkit maps its tooltip window only while it shows).
std::vector<WindowRect> shown_tooltips();

// What a window itself holds, row by row, as 0xAARRGGBB with its alpha premultiplied (a window
// without alpha reads opaque): under a compositor, what the compositor is given to show, which
// reading the screen does not return; empty when it cannot be read.
struct WindowPixels {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> argb;
};
WindowPixels window_pixels(std::uint64_t xid);
// Saves the window as a compositor shows it, over what the screen shows around and below it,
// widened by `margin` on each side within the screen, as a PNG; false when it could not.
bool save_composited_window(const std::string& path, std::uint64_t xid, int margin = 24);

// "WIDTHxHEIGHT+X+Y", for failure messages.
std::string text_of(const WindowRect& rect);

// A window's size each time it is mapped, as the X server holds it at that moment: the size its
// first frame shows. Read from the window's own events, on a connection of its own to the display
// DISPLAY names, from the object's making until it goes.
class MapRecorder {
  public:
    explicit MapRecorder(std::uint64_t xid);
    MapRecorder(const MapRecorder&) = delete;
    MapRecorder& operator=(const MapRecorder&) = delete;
    ~MapRecorder();

    // One size (x and y 0) per map so far, the first first.
    std::vector<WindowRect> maps() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
    std::thread thread_;
};

// On the display DISPLAY names: the top-level windows the window manager manages, the lowest
// first (_NET_CLIENT_LIST_STACKING).
std::vector<std::uint64_t> stacking_order();
// The window manager's active window (_NET_ACTIVE_WINDOW); 0 when there is none.
std::uint64_t active_window();

// A GTK window of tests/desktop/test_window.py: an entry, a text view and a password entry
// ("entry", "view", "password"), driven through its standard input. Options::script may name
// another script that speaks the same protocol (served_window.py).
class TestWindow {
  public:
    struct Options {
        std::string title = "Velmir test window";
        int x = 100;
        int y = 100;
        // False starts it with its accessibility bridge off (NO_AT_BRIDGE=1): a program that
        // shares nothing with the accessibility bus.
        bool accessible = true;
        // The script in tests/desktop that draws it: served_window.py serves its elements on
        // the accessibility bus itself and answers what they are as a test asks (see there).
        std::string script = "test_window.py";
    };
    explicit TestWindow(const Options& options);
    TestWindow() : TestWindow(Options{}) {}

    pid_t pid() const { return pid_; }
    // Its X window (the top-level client the window manager manages).
    std::uint64_t xid() const { return xid_; }

    // A command of test_window.py; throws on a refusal or no answer within 10 s.
    nlohmann::json command(const nlohmann::json& request);

    void set_text(const std::string& widget, const std::string& text);
    void select(const std::string& widget, int start, int end);
    // Brings the window to the front (xdotool) and gives the widget the keyboard focus.
    void focus(const std::string& widget);
    std::string text(const std::string& widget);
    // The text of "entry" or "view" once it is no longer `from`, woken by the change itself; the
    // text as it is after `limit` when it does not change.
    std::string await_change(const std::string& widget, const std::string& from,
                             std::chrono::milliseconds limit);
    WindowRect rect(const std::string& widget);
    // Key presses the window saw since the last call, as "ctrl+v" and the like.
    std::vector<std::string> keys();
    // Blocks the window's main loop for that long (it answers nothing meanwhile).
    void hang(std::chrono::milliseconds how_long);
    // Makes this the active window and waits until it is (xdotool windowactivate --sync).
    void activate();

  private:
    nlohmann::json command_within(const nlohmann::json& request, std::chrono::milliseconds limit);

    DesktopChild process_;
    pid_t pid_ = -1;
    std::uint64_t xid_ = 0;
};

// Ctrl+Alt and a letter held by a client of its own (a passive grab on the root window), as a
// program that took the shortcut first holds it; given back with the object.
class HeldShortcut {
  public:
    // `letter` is a key name as X knows it ("e"); throws when the display cannot be reached or
    // another client holds the shortcut already.
    explicit HeldShortcut(const std::string& letter);
    HeldShortcut(const HeldShortcut&) = delete;
    HeldShortcut& operator=(const HeldShortcut&) = delete;
    ~HeldShortcut();

  private:
    void* display_ = nullptr;
};

class TestDesktop {
  public:
    // The desktop of this test program, started on first use. It points DISPLAY and the session
    // bus of this process at itself.
    static TestDesktop& shared();

    TestDesktop();
    TestDesktop(const TestDesktop&) = delete;
    TestDesktop& operator=(const TestDesktop&) = delete;
    ~TestDesktop();

    const std::string& display() const { return display_; }
    const std::string& session_bus() const { return bus_address_; }
    // The window manager's process, for a test that holds it still as a busy machine does.
    pid_t window_manager() const;

    // Saves a PNG of the whole screen; false when it could not.
    bool screenshot(const std::string& path) const;

    // The clipboard's owner window, 0 when it has none.
    std::uint64_t clipboard_owner() const;
    // Empties the clipboard (nobody owns it afterwards).
    void clear_clipboard() const;
    // xclip -o [-t target]: the clipboard's content, none when xclip found none.
    std::optional<std::string> read_clipboard(const std::string& target = {}) const;
    // Seeds the clipboard with a text served by xclip, which keeps serving it until another
    // program takes the clipboard.
    std::unique_ptr<DesktopChild> seed_clipboard(const std::string& text) const;
    // Seeds the clipboard with several formats (and misbehaviours) served by clipboard-peer (see
    // tests/desktop/clipboard_peer.cpp for the arguments).
    std::unique_ptr<DesktopChild> serve_clipboard(const std::vector<std::string>& arguments) const;

  private:
    std::string home_;
    std::string display_;
    std::string bus_address_;
    std::unique_ptr<DesktopChild> xvfb_;
    std::unique_ptr<DesktopChild> bus_;
    std::unique_ptr<DesktopChild> accessibility_;
    std::unique_ptr<DesktopChild> window_manager_;
    void* failure_listener_ = nullptr;
};

// Polls `done` every 10 ms for up to `limit`; whether it became true.
template <class Done>
bool eventually(Done done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace velmir::test
