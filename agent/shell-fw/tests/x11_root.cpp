// What a window manager and a user do to the X server from outside the app, for the screen tests.
// Kept apart from the tests: Xlib's macros collide with the test framework's names.
#include "x11_root.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <optional>

namespace velmir::test {

// Uses a connection of its own for the one change. True means that the display could be opened,
// not that the server accepted the property.
bool publish_work_area(long x, long y, long width, long height) {
    Display* x11 = XOpenDisplay(nullptr);
    if (x11 == nullptr) return false;
    const Atom atom = XInternAtom(x11, "_NET_WORKAREA", False);
    // Xlib takes format-32 data as an array of long, even where long is 64 bits wide, so the
    // element type must stay long. The 4 passed below counts elements, not bytes.
    long area[4] = {x, y, width, height};
    XChangeProperty(x11, DefaultRootWindow(x11), atom, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(area), 4);
    XCloseDisplay(x11);
    return true;
}

bool put_pointer(int x, int y) {
    Display* x11 = XOpenDisplay(nullptr);
    if (x11 == nullptr) return false;
    // With None as the source window, the move does not depend on where the pointer is now. The
    // root as destination makes x and y absolute root coordinates.
    XWarpPointer(x11, None, DefaultRootWindow(x11), 0, 0, 0, 0, x, y);
    XCloseDisplay(x11);
    return true;
}

namespace {

// One format-32 value of a window's property; none when the window has no such property.
std::optional<unsigned long> property_of(Display* x11, Window window, const char* name, Atom type) {
    Atom got_type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long left = 0;
    unsigned char* data = nullptr;
    std::optional<unsigned long> value;
    // Offset 0 and length 1, in 32-bit units, read just the first value. A longer property still
    // passes, its remainder counted in `left`; an empty one fails on count, and one of another
    // type on got_type.
    if (XGetWindowProperty(x11, window, XInternAtom(x11, name, False), 0, 1, False, type, &got_type,
                           &format, &count, &left, &data) == Success &&
        data != nullptr && got_type == type && format == 32 && count == 1) {
        value = static_cast<unsigned long>(*reinterpret_cast<long*>(data));
    }
    // Xlib may hand back a buffer even when the checks above reject the property, so it is freed
    // on both paths.
    if (data != nullptr) XFree(data);
    return value;
}

}  // namespace

// Returns 0 when the display can't be opened, when neither window has the time, and also when the
// stored time is itself 0.
std::uint32_t user_time_of(std::uint64_t xid) {
    Display* x11 = XOpenDisplay(nullptr);
    if (x11 == nullptr) return 0;
    const Window window = static_cast<Window>(xid);
    std::optional<unsigned long> time;
    // A toolkit names the window that holds the time, but writes it on the top-level window
    // itself where no window manager reads the other.
    if (const auto named = property_of(x11, window, "_NET_WM_USER_TIME_WINDOW", XA_WINDOW)) {
        time = property_of(x11, static_cast<Window>(*named), "_NET_WM_USER_TIME", XA_CARDINAL);
    }
    // Covers both a window that names no other and a named window that carries no time.
    if (!time) time = property_of(x11, window, "_NET_WM_USER_TIME", XA_CARDINAL);
    XCloseDisplay(x11);
    return time ? static_cast<std::uint32_t>(*time) : 0;
}

namespace {

// The connection's next event, waited for until `stop` is set (none then).
std::optional<XEvent> next_event(Display* x11, const std::atomic<bool>& stop) {
    while (!stop.load()) {
        // XNextEvent blocks on an empty queue and would then never see `stop`, so the queue is
        // polled first.
        if (XPending(x11) == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        XEvent event;
        XNextEvent(x11, &event);
        return event;
    }
    return std::nullopt;
}

}  // namespace

StartupMessages::StartupMessages() {
    Display* x11 = XOpenDisplay(nullptr);
    if (x11 == nullptr) return;
    display_ = x11;
    // The messages go to the root window with this mask.
    XSelectInput(x11, DefaultRootWindow(x11), PropertyChangeMask);
    // Waits until the server has handled the selection, so a message sent after the constructor
    // returns is not missed.
    XSync(x11, False);
    // Started last: from here until the join in the destructor, only the thread uses the
    // connection.
    thread_ = std::thread([this] { run(); });
}

StartupMessages::~StartupMessages() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    if (display_ != nullptr) XCloseDisplay(static_cast<Display*>(display_));
}

namespace {

// "type: KEY=VALUE KEY="VALUE" ...", a value quoted or not, a backslash taking the next byte as
// it is.
StartupMessage parse_startup_message(const std::string& text) {
    // For example, `new: ID=a NAME="b c"` gives type `new` and the fields ID = `a` and NAME = `b
    // c`.
    StartupMessage message;
    const std::size_t colon = text.find(':');
    // Without a colon, find gives npos: the whole text becomes the type and no fields are read.
    message.type = text.substr(0, colon);
    std::size_t at = colon == std::string::npos ? text.size() : colon + 1;
    while (at < text.size()) {
        while (at < text.size() && text[at] == ' ') ++at;
        const std::size_t equals = text.find('=', at);
        if (equals == std::string::npos) break;
        const std::string key = text.substr(at, equals - at);
        std::string value;
        bool quoted = false;
        for (at = equals + 1; at < text.size(); ++at) {
            const char c = text[at];
            // A backslash that is the last byte has nothing to escape and is kept as an ordinary
            // character.
            if (c == '\\' && at + 1 < text.size()) {
                value.push_back(text[++at]);
            } else if (c == '"') {
                // Quotes only switch the mode and are dropped, so they may open mid-value: `a"b
                // c"d` reads as `ab cd`. An unclosed quote runs to the end of the text.
                quoted = !quoted;
            } else if (c == ' ' && !quoted) {
                break;
            } else {
                value.push_back(c);
            }
        }
        // A repeated key keeps its last value.
        message.fields[key] = value;
    }
    return message;
}

}  // namespace

// Returns a copy made under the lock, since the thread may append at any time.
std::vector<StartupMessage> StartupMessages::messages() const {
    const std::lock_guard lock(mutex_);
    return messages_;
}

// A message comes in pieces of 20 bytes, the first as _NET_STARTUP_INFO_BEGIN, the others as
// _NET_STARTUP_INFO, all on the sender's window; it ends at its first zero byte.
void StartupMessages::run() {
    auto* x11 = static_cast<Display*>(display_);
    const Atom begin = XInternAtom(x11, "_NET_STARTUP_INFO_BEGIN", False);
    const Atom more = XInternAtom(x11, "_NET_STARTUP_INFO", False);
    // Text gathered so far per sender window, so that messages whose pieces interleave don't mix.
    std::map<Window, std::string> partial;
    while (const auto next = next_event(x11, stop_)) {
        const XEvent& event = *next;
        if (event.type != ClientMessage || event.xclient.format != 8) continue;
        const Atom type = event.xclient.message_type;
        if (type != begin && type != more) continue;
        std::string& text = partial[event.xclient.window];
        if (type == begin) text.clear();
        // The length is given because a full piece has no terminating zero.
        const std::string piece(event.xclient.data.b, 20);
        const std::size_t end = piece.find('\0');
        text += piece.substr(0, end);
        // A 25-byte text takes two pieces: the first has no zero and adds 20 bytes, the second
        // adds 5 and ends it. A text of exactly 20 bytes needs another piece that starts with a
        // zero.
        if (end == std::string::npos) continue;
        const std::lock_guard lock(mutex_);
        messages_.push_back(parse_startup_message(text));
        // `text` refers into this map entry, so the erase must come after the parse.
        partial.erase(event.xclient.window);
    }
}

namespace {

// A global because an Xlib error handler receives no user data.
bool redirect_refused = false;

int note_refusal(Display*, XErrorEvent*) {
    redirect_refused = true;
    return 0;
}

}  // namespace

LateFramingManager::LateFramingManager(int border, std::function<bool()> may_place)
    : border_(border), may_place_(std::move(may_place)) {
    Display* x11 = XOpenDisplay(nullptr);
    if (x11 == nullptr) return;
    display_ = x11;
    redirect_refused = false;
    // The server lets just one client select SubstructureRedirectMask on the root and answers
    // others with an error. Xlib's default handler would end the process on it.
    XErrorHandler before = XSetErrorHandler(note_refusal);
    XSelectInput(x11, DefaultRootWindow(x11), SubstructureRedirectMask | SubstructureNotifyMask);
    // Errors arrive asynchronously; the sync brings a refusal in while note_refusal is still
    // installed.
    XSync(x11, False);
    XSetErrorHandler(before);
    ok_ = !redirect_refused;
    if (ok_) thread_ = std::thread([this] { run(); });
}

LateFramingManager::~LateFramingManager() {
    // Also ends the placement wait in run(), so the join need not last until its deadline.
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    if (display_ != nullptr) XCloseDisplay(static_cast<Display*>(display_));
}

void LateFramingManager::run() {
    auto* x11 = static_cast<Display*>(display_);
    const Window root = DefaultRootWindow(x11);
    while (const auto next = next_event(x11, stop_)) {
        const XEvent& event = *next;
        if (event.type == ConfigureRequest) {
            const XConfigureRequestEvent& asked = event.xconfigurerequest;
            XWindowChanges changes{};
            changes.x = asked.x;
            changes.y = asked.y;
            changes.width = asked.width;
            changes.height = asked.height;
            changes.border_width = asked.border_width;
            changes.sibling = asked.above;
            changes.stack_mode = asked.detail;
            // value_mask selects the fields that apply, so copying them all above changes nothing
            // the client didn't ask for.
            XConfigureWindow(x11, asked.window, static_cast<unsigned>(asked.value_mask), &changes);
            XSync(x11, False);
        } else if (event.type == MapRequest) {
            const Window client = event.xmaprequest.window;
            XWindowAttributes where{};
            if (XGetWindowAttributes(x11, client, &where) == 0) continue;
            // Room for the border on both sides: with a border of 4, a 300x200 client gets a
            // 308x208 frame.
            const auto side = static_cast<unsigned>(2 * border_);
            const Window frame =
                XCreateSimpleWindow(x11, root, 0, 0, static_cast<unsigned>(where.width) + side,
                                    static_cast<unsigned>(where.height) + side, 0, 0, 0);
            XReparentWindow(x11, client, frame, 0, 0);
            XMoveWindow(x11, client, border_, border_);
            // Makes the server carry out the reparenting before the wait, during which the
            // unmapped frame stays at 0,0.
            XSync(x11, False);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            // No other events are handled during this wait. After 20 seconds the frame is placed
            // even if may_place_ still says no.
            while (!stop_.load() && !may_place_() && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            // `where` was read before the reparenting, so it holds the position asked for on the
            // root. With x = 100 and a border of 4, the frame goes to 96 and the client inside it
            // lands at 100 again.
            XMoveWindow(x11, frame, where.x - border_, where.y - border_);
            // The client is mapped first but stays unseen until its frame is mapped, so both
            // appear together at the final position.
            XMapWindow(x11, client);
            XMapWindow(x11, frame);
            XSync(x11, False);
        }
    }
}

}  // namespace velmir::test
