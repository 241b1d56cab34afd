#pragma once
// Windows, each holding one web view of the same label, and the requests and queries a program
// makes of them. Every call is safe from any thread: requests are carried out by the event loop,
// queries wait for its answer.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace velmir::shell_fw {

struct LogicalSize {
    int width = 0;
    int height = 0;
    friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};

struct PhysicalPosition {
    int x = 0;
    int y = 0;
    friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};

struct PhysicalSize {
    int width = 0;
    int height = 0;
    friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};

// A file dropped on a web view reaches its page as an ordinary drop event; the page then posts it
// to the native side with postFileDrop, and the framework adds the paths it saw dropped.
struct WindowSettings {
    std::string label;
    std::string page;  // a path of the app's page table, such as "index.html"
    std::string title;
    LogicalSize inner_size{800, 600};
    std::optional<LogicalSize> min_inner_size;
    std::optional<LogicalSize> max_inner_size;
    std::optional<PhysicalPosition> position;  // none: the system places the window
    bool visible = true;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool decorations = true;  // native frame and title bar
    // Window and web view, where the desktop composites windows; elsewhere (an X11 desktop
    // without a compositor) both are opaque white and the page is told (kOpaqueWindowAttribute).
    bool transparent = false;
    bool always_on_top = false;
    bool taskbar = true;    // has a taskbar entry
    bool focusable = true;  // can take the keyboard focus at all
    bool focus_on_show = true;
    bool shadow = true;
};

// The DOM event a window's page gets on `window` once it has loaded again after its web process
// ended (a crash, a kill, the memory limit): what it showed before was lost, and it may say so.
// The event may come before the page's module scripts have run, so `window[kPageReloadedFlag]`
// is set true as well, for a page to find when it starts. The page is loaded at the address it
// had, fragment included, so a page that keeps its view in the fragment comes back on it. A
// process that keeps ending gets a few tries, then the window explains instead, until it is shown
// again.
inline constexpr std::string_view kPageReloadedEvent = "velmir-page-reloaded";
inline constexpr std::string_view kPageReloadedFlag = "__velmirPageReloaded";

// A transparent window whose desktop does not composite shows black wherever its page leaves the
// window clear: its page's root element carries this attribute then, from the page's start, and
// gets kWindowLookEvent on `window` whenever the desktop starts or stops compositing.
inline constexpr std::string_view kOpaqueWindowAttribute = "data-opaque-window";
inline constexpr std::string_view kWindowLookEvent = "velmir-window-look";

enum class WindowError : std::uint8_t {
    NoSuchWindow,  // the label names no window (any more)
    LabelTaken,
    NoPage,      // the page is not in the app's page table
    NotRunning,  // the event loop is not running
    Refused,     // the system refused the request (no pointer for a drag, no menu shown)
};

struct MenuItem {
    std::string id;
    std::string text;
    bool enabled = true;
};

struct Menu {
    std::vector<MenuItem> items;
};

class AppCore;
class Window;

// A message a page posted to the native side; `files` holds the paths of the files dropped on the
// web view that the message names (all those of the drop when the page was given none), `foreign`
// the drop's addresses that name no file on this computer.
struct WebMessage {
    std::string source;  // the address of the page that posted it
    std::string text;
    std::vector<std::string> files;
    std::vector<std::string> foreign;
};

using WebMessageHandler = std::function<void(const Window&, const WebMessage&)>;

class Window {
  public:
    Window(std::shared_ptr<AppCore> app, std::string label);

    const std::string& label() const noexcept { return label_; }
    const std::shared_ptr<AppCore>& core() const noexcept { return app_; }

    // Requests: carried out by the event loop in the order they are made; a window that is gone
    // by then ignores them.
    void set_title(std::string title) const;
    // The first show waits for the page's first frame (see AppContext::first_frame_wait).
    void show() const;
    void hide() const;
    void unminimize() const;
    void set_focus() const;
    // Whether the window takes the keyboard focus at all, when clicked or asked; one that does
    // not leaves the focus where it is.
    void set_focusable(bool focusable) const;
    void set_inner_size(LogicalSize size) const;
    void set_position(PhysicalPosition position) const;
    // Keeps the window just above `other`, another program's top-level window (its X id), rather
    // than above every window: whatever comes over that window comes over this one too. 0 puts it
    // above every window again, when its settings keep it on top.
    void stay_above(std::uint64_t other) const;
    // Runs a script in the window's page; its result and failures are ignored.
    void eval(std::string script) const;
    // Starts moving the window with the mouse whose button is down; refused once it is up.
    Result<void, WindowError> start_dragging() const;
    // Pops the menu up at the mouse pointer; the chosen item goes to the app's menu listeners.
    Result<void, WindowError> popup_menu(const Menu& menu) const;

    // Receives what the window's page posts with postFileDrop; replaces an earlier handler.
    void on_web_message(WebMessageHandler handler) const;

    // Queries.
    Result<PhysicalPosition, WindowError> outer_position() const;
    Result<PhysicalSize, WindowError> outer_size() const;
    Result<double, WindowError> scale_factor() const;
    Result<bool, WindowError> is_visible() const;
    Result<bool, WindowError> is_focused() const;
    // Whether the window manager (or the display, where none runs) has placed the window since it
    // was made: until then its position reads as wherever the toolkit made it, not where it shows.
    Result<bool, WindowError> is_placed() const;
    // The X11 window id, for code that must find the window from outside the toolkit.
    Result<std::uint64_t, WindowError> native_handle() const;

  private:
    std::shared_ptr<AppCore> app_;
    std::string label_;
};

enum class WindowEventKind : std::uint8_t {
    CloseRequested,  // the user asked to close; prevent_close() keeps the window
    FocusGained,
    FocusLost,
    Moved,
    Resized,
    Destroyed,
    // A drag from any program came over the web view, went off it again, or was dropped on it.
    // A drop comes right after its drag's DragLeft, in the same turn of the event loop, so that
    // nothing the loop runs in between takes the drag for gone.
    DragEntered,
    DragLeft,
    Dropped,
};

class WindowEvent {
  public:
    WindowEvent(WindowEventKind kind, PhysicalPosition position, PhysicalSize size,
                bool* close_prevented = nullptr) noexcept
        : kind_(kind), position_(position), size_(size), close_prevented_(close_prevented) {}

    WindowEventKind kind() const noexcept { return kind_; }
    PhysicalPosition position() const noexcept { return position_; }
    PhysicalSize size() const noexcept { return size_; }
    void prevent_close() const noexcept {
        if (close_prevented_ != nullptr) *close_prevented_ = true;
    }

  private:
    WindowEventKind kind_;
    PhysicalPosition position_;
    PhysicalSize size_;
    bool* close_prevented_;
};

using WindowEventHook = std::function<void(const Window&, const WindowEvent&)>;
}  // namespace velmir::shell_fw
