#pragma once
// One window of the toolkit with its web view; lives on the event loop's thread only.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell-fw/command.hpp"
#include "shell-fw/web_painting.hpp"
#include "shell-fw/window.hpp"

namespace velmir::shell_fw {

class AppCore;

// The answer of a call that came as a request body, held under its ticket until the page's
// collect post takes it: whichever of the two comes first waits for the other.
class ParkedAnswer {
  public:
    ParkedAnswer() = default;
    ParkedAnswer(const ParkedAnswer&) = delete;
    ParkedAnswer& operator=(const ParkedAnswer&) = delete;
    ~ParkedAnswer();

    bool given = false;
    SecureString text;                              // once given; wiped when it goes
    WebKitScriptMessageReply* collector = nullptr;  // the collect post waiting
};

class WindowImpl {
  public:
    WindowImpl(AppCore& core, WindowSettings settings);
    WindowImpl(const WindowImpl&) = delete;
    WindowImpl& operator=(const WindowImpl&) = delete;
    ~WindowImpl();

    // Creates the toolkit's window and web view and loads the page; false when the toolkit
    // refused.
    bool open(const std::string& address);

    // What the window asks of the app that made it: answered at the app's level
    // (window_handle.cpp), so that the toolkit work here needs nothing above it.
    Window handle() const;
    void emit(WindowEventKind kind, bool* close_prevented = nullptr);
    void forget();  // the toolkit destroyed the window: the app lets go of it
    const IsolationFrame& isolation() const;
    bool freezes_prototype() const;
    const std::string& product_name() const;
    WebKitWebContext* web_context() const;
    WebPainting painting() const;  // how a web view made now paints on the display
    void paint(WebPainting how);   // its web view paints so from now on
    guint first_frame_wait_ms() const;
    bool may_navigate(const char* uri) const;  // by the app's navigation guard

    // The page's web process ended (a crash, a kill, the memory limit) at `now` (monotonic
    // microseconds): the page is loaded again at the address it had, and told so once loaded.
    // After kMaxReloads within kReloadSpan the window explains that instead, until it is shown
    // again.
    void page_ended(gint64 now);
    // Runs a script in the page; its result and failures are ignored.
    void run_script(const std::string& script);

    // A transparent window: clear where the desktop composites and it has a visual with alpha,
    // opaque elsewhere; `tell` lets a loaded page know of a change.
    void set_look(bool opaque_now, bool tell);

    // Shows the window; one asked to show before its page painted its first frame shows once it
    // has, once its page failed or its web process ended, or once the app's first_frame_wait has
    // passed.
    void show();
    void show_now();
    // The page painted its first frame, or never will (it failed, its process ended): a show
    // waits no longer.
    void first_frame_done();
    // Raises the window and asks the window manager for the keyboard focus.
    void take_focus();
    void hide();
    void set_inner_size(LogicalSize size);
    void drop_tooltip();
    void set_position(PhysicalPosition position);
    // window_stacking.cpp
    void stay_above(std::uint64_t other);
    double scale() const;
    PhysicalPosition outer_position() const;
    PhysicalSize outer_size() const;

    AppCore& core;
    WindowSettings settings;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    // Until the window first shows, its web view lies in a window of its own off the screen,
    // where the web engine takes it for shown and paints the page, so that the window shows a
    // painted page from its first frame: a web view in a hidden window is not painted at all.
    GtkWidget* holder = nullptr;
    WebKitUserContentManager* content = nullptr;
    WebMessageHandler web_message;
    GdkScreen* composited_screen = nullptr;  // followed for compositing, when transparent
    bool opaque = false;                     // a transparent window shown opaque
    WebKitUserScript* look_mark = nullptr;   // marks each page of an opaque window

    // What a file manager dragged over the web view last, and the drag it came with, for the
    // page's postFileDrop to claim once that drag was dropped. The web view asks for a drag's data
    // as it passes over or only once it is dropped: either order pairs up.
    std::vector<std::string> dragged_uris;
    bool tooltip_dropped = false;      // until the pointer moves again
    const void* dragged_in = nullptr;  // the drag, only compared
    const void* dropped_in = nullptr;
    gint64 dropped_at = 0;
    bool drag_over = false;  // a drag is over the web view (entered, not yet left)

    // Answers of calls that came as request bodies, by ticket; dropped (and wiped) when the page
    // goes, since only that page holds their tickets.
    std::map<std::string, ParkedAnswer, std::less<>> parked;

    std::string page_address;
    std::vector<gint64> reloads;  // when the page was loaded again, within kReloadSpan
    bool tell_reloaded = false;   // the page loading now follows an ended process
    bool page_failed = false;     // the explanation shows instead of the page
    bool first_frame = false;     // the page painted its first frame, or never will
    bool show_waiting = false;    // shown as soon as the page has painted
    bool focus_waiting = false;   // and then given the focus
    guint show_timer = 0;         // ends the wait for a page that takes too long

    // The other program's window this one stays just above (0: above every window, as its
    // settings keep it), once set; asked again, it changes nothing (window_stacking.cpp).
    std::optional<std::uint64_t> stays_above;

    PhysicalPosition last_position;
    PhysicalSize last_size;
    bool configured = false;
    bool destroyed = false;
};

// A handler as the toolkit's signals take it, and the window a handler was given.
template <class F>
GCallback callback(F function) {
    return reinterpret_cast<GCallback>(function);
}

inline WindowImpl* impl_of(gpointer data) {
    return static_cast<WindowImpl*>(data);
}

// The window's web view, painted off the screen until the window first shows, with the page
// scripts and the page bridge's handler; then what it reports of its page (window_page.cpp).
void add_web_view(WindowImpl& impl);
void connect_page_signals(WindowImpl& impl);

// The signal handler of the page bridge's messages (ipc.cpp).
gboolean on_page_message(WebKitUserContentManager* manager, JSCValue* value,
                         WebKitScriptMessageReply* reply, gpointer window);

// The request of the app scheme's call address: a page's long call sent as a request body
// (ipc.cpp).
void on_call_request(AppCore& core, WebKitURISchemeRequest* request);

// A call of the window's page whose seal has opened: checked against the permission table by the
// window's label and its page, then handed to the app's invoke handler; `sink` takes the answer
// (ipc.cpp). Event loop only.
void call_from_page(WindowImpl& window, std::string command, nlohmann::json args,
                    const std::shared_ptr<ReplySink>& sink);

inline constexpr const char* kIpcHandlerName = "__velmir_ipc";

// The handler of the message the page-painted script posts.
inline constexpr const char* kFirstFrameHandlerName = "__velmir_first_frame";

inline constexpr std::size_t kMaxReloads = 3;
inline constexpr gint64 kReloadSpan = 120 * G_USEC_PER_SEC;

}  // namespace velmir::shell_fw
