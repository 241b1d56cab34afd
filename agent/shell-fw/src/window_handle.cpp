// The window's side that reaches the app: the handle any thread holds, and what a window asks of
// the app that made it. Kept here so that the window's toolkit work needs nothing above it.

#include <gdk/gdkx.h>

#include <utility>

#include "app_core.hpp"
#include "popup_menus.hpp"
#include "window_impl.hpp"

namespace velmir::shell_fw {

// ---- What a window asks of its app ----

Window WindowImpl::handle() const {
    // Holds the app by shared ownership but the window only by its label, so a handle may outlive
    // its window. shared_from_this needs the core to be owned by a shared_ptr already.
    return Window(core.shared_from_this(), settings.label);
}

// The position and size are those on_configure stored last; it stores them before it emits, so a
// Moved event carries the new place, while an event before the first configure carries the initial
// values. close_prevented points at a local of on_delete and is good only until that handler
// returns; the other kinds pass null.
void WindowImpl::emit(WindowEventKind kind, bool* close_prevented) {
    if (!core.window_event) return;
    core.window_event(handle(), WindowEvent(kind, last_position, last_size, close_prevented));
}

// on_destroy calls this last, after the Destroyed event, and does not touch the window afterwards.
void WindowImpl::forget() {
    core.forget_window(settings.label);
}

const IsolationFrame& WindowImpl::isolation() const {
    return core.context.isolation;
}

bool WindowImpl::freezes_prototype() const {
    return core.context.freeze_prototype;
}

const std::string& WindowImpl::product_name() const {
    return core.context.product_name;
}

WebKitWebContext* WindowImpl::web_context() const {
    return core.web_context;
}

// The bare count goes to g_timeout_add, which reads it as milliseconds. It must not be negative:
// the unsigned cast would turn that into a very long wait.
guint WindowImpl::first_frame_wait_ms() const {
    return static_cast<guint>(core.context.first_frame_wait.count());
}

WebPainting WindowImpl::painting() const {
    return core.painting ? core.painting->painting() : WebPainting::Cpu;
}

// A text that does not parse as an absolute URI is refused even when the app set no guard. The
// guard gets scheme and host in lower case, so HTTPS arrives as https, while text keeps the
// spelling the page used. A URI without a host leaves url.host as it was made.
bool WindowImpl::may_navigate(const char* uri) const {
    bool allowed = false;
    if (GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr)) {
        NavigationUrl url;
        gchar* scheme = g_ascii_strdown(g_uri_get_scheme(parsed), -1);
        url.scheme = scheme;
        g_free(scheme);
        if (const char* host = g_uri_get_host(parsed)) {
            gchar* lower = g_ascii_strdown(host, -1);
            url.host = lower;
            g_free(lower);
        }
        url.text = uri;
        g_uri_unref(parsed);
        // With no guard set, every address that parsed is allowed.
        allowed = !core.navigation_guard || core.navigation_guard(url);
    }
    return allowed;
}

// ---- Window: the handle any thread holds ----

namespace {

// Returns at once. The window is looked up when the action runs on the loop, not when it was asked
// for, so one that went away in between is skipped and the caller hears nothing. The captured core
// keeps the app alive until then.
template <class F>
void request(const std::shared_ptr<AppCore>& core, const std::string& label, F action) {
    core->post([core, label, action = std::move(action)]() mutable {
        if (WindowImpl* window = core->find_window(label)) action(*window);
    });
}

// Waits for the loop's answer, which has two layers: the outer one is empty when the app could not
// run the call (NotRunning), the inner one holds the value or NoSuchWindow. read may return a
// plain T or a Result of its own, as native_handle does to refuse.
template <class T, class F>
Result<T, WindowError> query(const std::shared_ptr<AppCore>& core, const std::string& label,
                             F read) {
    auto answer = core->call_on_main([core, label, read]() -> Result<T, WindowError> {
        WindowImpl* window = core->find_window(label);
        if (window == nullptr) return WindowError::NoSuchWindow;
        return read(*window);
    });
    if (!answer) return WindowError::NotRunning;
    return std::move(*answer);
}

}  // namespace

Window::Window(std::shared_ptr<AppCore> app, std::string label)
    : app_(std::move(app)), label_(std::move(label)) {}

void Window::set_title(std::string title) const {
    request(app_, label_, [title = std::move(title)](WindowImpl& w) {
        gtk_window_set_title(GTK_WINDOW(w.window), title.c_str());
    });
}

void Window::show() const {
    request(app_, label_, [](WindowImpl& w) { w.show(); });
}

void Window::hide() const {
    request(app_, label_, [](WindowImpl& w) { w.hide(); });
}

void Window::unminimize() const {
    request(app_, label_, [](WindowImpl& w) { gtk_window_deiconify(GTK_WINDOW(w.window)); });
}

// Asked while a show still waits for the first frame, the focus is remembered and given in
// show_now; a hide before that drops it.
void Window::set_focus() const {
    request(app_, label_, [](WindowImpl& w) { w.take_focus(); });
}

void Window::set_focusable(bool focusable) const {
    request(app_, label_, [focusable](WindowImpl& w) {
        // Stored as well as handed to the toolkit, because take_focus and show_now decide by the
        // setting.
        w.settings.focusable = focusable;
        gtk_window_set_accept_focus(GTK_WINDOW(w.window), focusable ? TRUE : FALSE);
        gtk_window_set_focus_on_map(GTK_WINDOW(w.window), focusable && w.settings.focus_on_show);
    });
}

void Window::set_inner_size(LogicalSize size) const {
    request(app_, label_, [size](WindowImpl& w) { w.set_inner_size(size); });
}

// Physical pixels are divided by the scale and rounded to the toolkit's units: at scale 2, 301
// becomes 151, which outer_position then reports as 302.
void Window::set_position(PhysicalPosition position) const {
    request(app_, label_, [position](WindowImpl& w) { w.set_position(position); });
}

void Window::stay_above(std::uint64_t other) const {
    request(app_, label_, [other](WindowImpl& w) { w.stay_above(other); });
}

void Window::eval(std::string script) const {
    request(app_, label_, [script = std::move(script)](WindowImpl& w) { w.run_script(script); });
}

// Replaces the handler set before. The assignment runs on the loop's thread, where the window
// lives, so it needs no lock.
void Window::on_web_message(WebMessageHandler handler) const {
    request(app_, label_,
            [handler = std::move(handler)](WindowImpl& w) { w.web_message = handler; });
}

Result<void, WindowError> Window::start_dragging() const {
    auto answer = app_->call_on_main([core = app_, label = label_]() -> Result<void, WindowError> {
        WindowImpl* w = core->find_window(label);
        if (w == nullptr) return WindowError::NoSuchWindow;
        GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(w->window));
        GdkDevice* pointer = seat == nullptr ? nullptr : gdk_seat_get_pointer(seat);
        if (pointer == nullptr || !gtk_widget_get_visible(w->window)) return WindowError::Refused;
        int x = 0;
        int y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        // A page asks once its button went down, and the ask may come after the button was let
        // go (a click): the window manager would then wait for a release that never comes, the
        // window following the pointer and the manager holding the keyboard until the next
        // click. A button still down ends the move when let go, whenever that is.
        GdkModifierType buttons{};
        gdk_device_get_state(pointer, gdk_screen_get_root_window(gtk_widget_get_screen(w->window)),
                             nullptr, &buttons);
        // Only the first button counts, the same one the move is begun with below; another button
        // held alone is refused.
        if ((buttons & GDK_BUTTON1_MASK) == 0) return WindowError::Refused;
        // Outside the handling of an event the time is GDK_CURRENT_TIME.
        gtk_window_begin_move_drag(GTK_WINDOW(w->window), 1, x, y, gtk_get_current_event_time());
        return {};
    });
    if (!answer) return WindowError::NotRunning;
    return *answer;
}

Result<void, WindowError> Window::popup_menu(const Menu& menu) const {
    // The menu is captured by copy, so the closure does not depend on the caller's object.
    auto answer =
        app_->call_on_main([core = app_, label = label_, menu]() -> Result<void, WindowError> {
            WindowImpl* w = core->find_window(label);
            if (w == nullptr) return WindowError::NoSuchWindow;
            if (!gtk_widget_get_visible(w->window)) return WindowError::Refused;
            return core->popups->show(*w, menu) ? Result<void, WindowError>()
                                                : Result<void, WindowError>(WindowError::Refused);
        });
    if (!answer) return WindowError::NotRunning;
    return *answer;
}

Result<PhysicalPosition, WindowError> Window::outer_position() const {
    return query<PhysicalPosition>(app_, label_, [](WindowImpl& w) { return w.outer_position(); });
}

Result<PhysicalSize, WindowError> Window::outer_size() const {
    return query<PhysicalSize>(app_, label_, [](WindowImpl& w) { return w.outer_size(); });
}

// The toolkit's factor is a whole number, so a fractional scale never shows here.
Result<double, WindowError> Window::scale_factor() const {
    return query<double>(app_, label_, [](WindowImpl& w) { return w.scale(); });
}

// The toolkit's own flag: false while a show waits for the first frame, and still true for a
// window that is minimized or covered.
Result<bool, WindowError> Window::is_visible() const {
    return query<bool>(app_, label_,
                       [](WindowImpl& w) { return gtk_widget_get_visible(w.window) != FALSE; });
}

Result<bool, WindowError> Window::is_focused() const {
    return query<bool>(app_, label_, [](WindowImpl& w) {
        return gtk_window_is_active(GTK_WINDOW(w.window)) != FALSE;
    });
}

// True once the first configure event was handled. That event emits neither Moved nor Resized, so
// this is how a caller learns that the window has a place.
Result<bool, WindowError> Window::is_placed() const {
    return query<bool>(app_, label_, [](WindowImpl& w) { return w.configured; });
}

Result<std::uint64_t, WindowError> Window::native_handle() const {
    return query<std::uint64_t>(
        app_, label_, [](WindowImpl& w) -> Result<std::uint64_t, WindowError> {
            // There is no native window before the toolkit window is realized, and no X11 id on
            // another display backend: both are refused.
            GdkWindow* gdk_window = gtk_widget_get_window(w.window);
            if (gdk_window == nullptr || !GDK_IS_X11_WINDOW(gdk_window))
                return WindowError::Refused;
            return static_cast<std::uint64_t>(gdk_x11_window_get_xid(gdk_window));
        });
}

}  // namespace velmir::shell_fw
