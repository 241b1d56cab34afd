#include <X11/Xatom.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "desktop/foreground_window.hpp"
#include "x11_connection.hpp"

namespace velmir::desktop {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kFrontWait{500};
// The waits wake on the window manager's own changes (the root window's active window, the
// window's focus events). The active window may name a frame whose client is reparented into it
// only afterwards, which changes nothing on the root window: the answer is looked at again at
// least this often.
constexpr milliseconds kRecheck{50};
// Once the window manager calls the window active, the keyboard focus that the keys will follow
// may still be on its way; at most this long is waited for it.
constexpr milliseconds kFocusSettle{60};
// EWMH source indication of a request made on the user's behalf, like a pager's: window managers
// with focus-stealing prevention honour it.
constexpr long kSourceUserAction = 2;

Window window_of(WindowId id) {
    return static_cast<Window>(id);
}

// The events that wake a wait: a change of the active window, a focus change of one window.
struct Wakes {
    Window root;
    Atom active;
    Window focus_of;
};

Bool wakes_a_wait(Display*, XEvent* event, XPointer data) {
    const auto* wakes = reinterpret_cast<const Wakes*>(data);
    if (event->type == PropertyNotify)
        return event->xproperty.window == wakes->root && event->xproperty.atom == wakes->active
                   ? True
                   : False;
    if (event->type == FocusIn || event->type == FocusOut)
        return event->xfocus.window == wakes->focus_of ? True : False;
    return False;
}

// Events of one window on this connection for as long as it lives; none before or after (this
// connection asks for no other events of these windows).
class EventWatch {
  public:
    EventWatch(Display* display, Window window, long mask) : display_(display), window_(window) {
        XErrorTrap trap(display_);
        XSelectInput(display_, window_, mask);
        trap.sync();
    }
    EventWatch(const EventWatch&) = delete;
    EventWatch& operator=(const EventWatch&) = delete;
    ~EventWatch() {
        XErrorTrap trap(display_);
        XSelectInput(display_, window_, NoEventMask);
        trap.sync();
    }

  private:
    Display* display_;
    Window window_;
};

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
        // The root window named as the active one is no window the user works in either.
        if (!active || *active == None || *active == root_) return kNoWindow;
        return WindowId{top_level_client(*active)};
    }

    pid_t process_of(WindowId window) override {
        if (window == kNoWindow) return 0;
        const auto pid = read_u32_property(display_, window_of(window), wm_pid_, XA_CARDINAL);
        return pid ? static_cast<pid_t>(*pid) : 0;
    }

    bool bring_to_front(WindowId window) override {
        if (!ask_front(window)) return false;
        if (!await_front([window](WindowId front) { return front == window; }, kFrontWait))
            return false;
        await_keyboard_focus(window);
        return true;
    }

    bool ask_front(WindowId window) override {
        if (window == kNoWindow) return false;
        XEvent request{};
        request.xclient.type = ClientMessage;
        request.xclient.window = window_of(window);
        request.xclient.message_type = active_;
        request.xclient.format = 32;
        request.xclient.data.l[0] = kSourceUserAction;
        request.xclient.data.l[1] = CurrentTime;
        XErrorTrap trap(display_);
        XSendEvent(display_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask,
                   &request);
        return !trap.failed();
    }

    bool holds_front(WindowId window) override {
        if (window == kNoWindow) return false;
        // The active window is most often the client window itself: then one question answers,
        // without the walk up from a frame.
        const auto active = read_u32_property(display_, root_, active_, XA_WINDOW);
        if (!active || (*active != window_of(window) && front_window() != window)) return false;
        await_keyboard_focus(window);
        return true;
    }

    bool await_front(const std::function<bool(WindowId)>& accept, milliseconds limit) override {
        const EventWatch watch(display_, root_, PropertyChangeMask);
        return wait_until([&] { return accept(front_window()); }, None, Clock::now() + limit);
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
        // A focus already inside needs no watch, which costs two round trips of its own.
        if (focus_within(window_of(window))) return;
        const EventWatch watch(display_, window_of(window), FocusChangeMask);
        (void)wait_until([&] { return focus_within(window_of(window)); }, window_of(window),
                         Clock::now() + kFocusSettle);
    }

    // Until `done` holds (true) or the deadline passes (false), asleep between the events that
    // may change its answer. Only those events are taken from the connection; the others stay
    // for whoever reads them (the shortcuts' key presses).
    template <class Done>
    bool wait_until(Done done, Window focus_of, Clock::time_point deadline) {
        Wakes wakes{root_, active_, focus_of};
        XEvent event;
        for (;;) {
            if (done()) return true;
            const auto now = Clock::now();
            if (now >= deadline) return false;
            // The checks' own round trips may have read a waking event already.
            bool woken = false;
            while (XCheckIfEvent(display_, &event, wakes_a_wait,
                                 reinterpret_cast<XPointer>(&wakes)) == True) {
                woken = true;
            }
            if (woken) continue;
            const auto left = std::min(std::chrono::ceil<milliseconds>(deadline - now), kRecheck);
            pollfd fd{ConnectionNumber(display_), POLLIN, 0};
            ::poll(&fd, 1, static_cast<int>(left.count()));
            XEventsQueued(display_, QueuedAfterReading);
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
