#include <X11/Xatom.h>

#include <chrono>
#include <optional>
#include <thread>

#include "desktop/foreground_window.hpp"
#include "x11_connection.hpp"

namespace velmir::desktop {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kFrontWait{500};
// The window manager answers within a few milliseconds on an idle desktop: a short poll keeps the
// paste from waiting on the clock rather than on the window.
constexpr milliseconds kFrontPoll{2};
// Once the window manager calls the window active, the keyboard focus that the keys will follow
// may still be on its way; at most this long is waited for it.
constexpr milliseconds kFocusSettle{60};
// EWMH source indication of a request made on the user's behalf, like a pager's: window managers
// with focus-stealing prevention honour it.
constexpr long kSourceUserAction = 2;

Window window_of(WindowId id) {
    return static_cast<Window>(id);
}

class X11ForegroundWindow final : public ForegroundWindow {
  public:
    explicit X11ForegroundWindow(Display* display)
        : display_(display),
          root_(DefaultRootWindow(display)),
          active_(atom_named(display, "_NET_ACTIVE_WINDOW")),
          wm_state_(atom_named(display, "WM_STATE")),
          wm_pid_(atom_named(display, "_NET_WM_PID")) {}

    WindowId front_window() override {
        const auto active = read_u32_property(display_, root_, active_, XA_WINDOW);
        if (!active || *active == None) return kNoWindow;
        return WindowId{top_level_client(*active)};
    }

    pid_t process_of(WindowId window) override {
        if (window == kNoWindow) return 0;
        const auto pid = read_u32_property(display_, window_of(window), wm_pid_, XA_CARDINAL);
        return pid ? static_cast<pid_t>(*pid) : 0;
    }

    bool bring_to_front(WindowId window) override {
        if (window == kNoWindow) return false;
        XEvent request{};
        request.xclient.type = ClientMessage;
        request.xclient.window = window_of(window);
        request.xclient.message_type = active_;
        request.xclient.format = 32;
        request.xclient.data.l[0] = kSourceUserAction;
        request.xclient.data.l[1] = CurrentTime;
        {
            XErrorTrap trap(display_);
            XSendEvent(display_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask,
                       &request);
            if (trap.failed()) return false;
        }
        const auto deadline = std::chrono::steady_clock::now() + kFrontWait;
        while (std::chrono::steady_clock::now() < deadline) {
            if (front_window() == window) {
                await_keyboard_focus(window);
                return true;
            }
            std::this_thread::sleep_for(kFrontPoll);
        }
        return false;
    }

    std::optional<ScreenPoint> pointer() override {
        Window root_back = None;
        Window child = None;
        int x = 0;
        int y = 0;
        int window_x = 0;
        int window_y = 0;
        unsigned int mask = 0;
        if (XQueryPointer(display_, root_, &root_back, &child, &x, &y, &window_x, &window_y,
                          &mask) == False) {
            return std::nullopt;
        }
        return ScreenPoint{x, y};
    }

  private:
    // Keys go where the X server's input focus is, which the window manager moves on its own
    // time: the wait ends as soon as the focus is in the window.
    void await_keyboard_focus(WindowId window) {
        const auto deadline = std::chrono::steady_clock::now() + kFocusSettle;
        while (!focus_within(window_of(window)) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(kFrontPoll);
        }
    }

    bool focus_within(Window window) {
        Window focus = None;
        int revert = 0;
        XGetInputFocus(display_, &focus, &revert);
        XErrorTrap trap(display_);
        for (Window at = focus; at != None && at != PointerRoot && at != root_;) {
            if (at == window) return true;
            const auto parent = parent_of(at);
            if (!parent) return false;
            at = *parent;
        }
        return false;
    }

    // None when the server does not know the window (any more).
    std::optional<Window> parent_of(Window window) {
        Window root_back = None;
        Window parent = None;
        Window* children = nullptr;
        unsigned int count = 0;
        const Status status = XQueryTree(display_, window, &root_back, &parent, &children, &count);
        if (children != nullptr) XFree(children);
        if (status == 0) return std::nullopt;
        return parent;
    }

    // The client window the window manager manages (the one with WM_STATE): the active window
    // itself, or the nearest ancestor that is one; the active window when none is. None when the
    // active window is already gone (the window manager has not caught up yet).
    std::uint64_t top_level_client(Window active) {
        Window at = active;
        while (at != None && at != root_) {
            if (read_property(display_, at, wm_state_, false, 64)) return at;
            const auto parent = parent_of(at);
            if (!parent) return None;
            at = *parent;
        }
        return active;
    }

    Display* display_;
    Window root_;
    Atom active_;
    Atom wm_state_;
    Atom wm_pid_;
};

}  // namespace

std::unique_ptr<ForegroundWindow> make_x11_foreground_window(DesktopDisplay& display) {
    return std::make_unique<X11ForegroundWindow>(display.connection().display.get());
}

}  // namespace velmir::desktop
