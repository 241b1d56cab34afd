#include <gdk/gdkx.h>

#include <cmath>
#include <string>
#include <utility>

#include "window_impl.hpp"

namespace velmir::shell_fw {
namespace {

// A window the user may not resize is held at its size by geometry hints (minimum = maximum) on
// a toolkit window that is itself left resizable. The toolkit's own fixed-size mode pins the
// hints to the larger of the default size and the size it last configured, so such a window grew
// but never shrank again, and under a window manager that enforces the hints as soon as they
// change, quick grows and shrinks could leave it at a size asked earlier. Hints written by us
// change only with the size asked, and the window manager's enforcement then lands on it.
void pin_size(GtkWindow* window, LogicalSize size) {
    GdkGeometry geometry{};
    geometry.min_width = size.width;
    geometry.max_width = size.width;
    geometry.min_height = size.height;
    geometry.max_height = size.height;
    gtk_window_set_geometry_hints(
        window, nullptr, &geometry,
        static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    bool prevented = false;
    impl_of(data)->emit(WindowEventKind::CloseRequested, &prevented);
    return prevented ? TRUE : FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
    WindowImpl* window = impl_of(data);
    if (window->destroyed) return;
    window->destroyed = true;
    window->emit(WindowEventKind::Destroyed);
    window->forget();
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    impl_of(data)->emit(WindowEventKind::FocusGained);
    return FALSE;
}

// The first move of the pointer after a tooltip was dropped lets tooltips come again, for
// whatever is under the pointer now.
gboolean on_pointer_motion(GtkWidget* view, GdkEvent*, gpointer data) {
    WindowImpl* window = impl_of(data);
    if (window->tooltip_dropped) {
        window->tooltip_dropped = false;
        gtk_widget_set_has_tooltip(view, TRUE);
    }
    return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    impl_of(data)->emit(WindowEventKind::FocusLost);
    return FALSE;
}

// The toolkit keeps a window's place from its ConfigureNotify events, reading the place from the
// X server as it handles one. A reparenting window manager puts a new window into a frame that it
// places afterwards: a ConfigureNotify handled in between is read while the frame still lies at
// the screen's corner, and a manager that then puts the frame where the window asked to be sends
// no ConfigureNotify of its own. The toolkit then believes the window at the corner while it
// shows elsewhere, and places every drag over it wrongly: a drop on a window that was never moved
// since it was shown (the Dock) was refused. Once mapped, the frame has its place: a wrong place
// is set right with the notice the manager owed.
gboolean on_map(GtkWidget* widget, GdkEvent*, gpointer) {
    GdkWindow* native = gtk_widget_get_window(widget);
    if (native == nullptr || !GDK_IS_X11_WINDOW(native)) return FALSE;
    int known_x = 0;
    int known_y = 0;
    gdk_window_get_position(native, &known_x, &known_y);
    int x = 0;
    int y = 0;
    gdk_window_get_origin(native, &x, &y);
    if (x == known_x && y == known_y) return FALSE;
    const int scale = gdk_window_get_scale_factor(native);
    Display* display = GDK_WINDOW_XDISPLAY(native);
    XEvent notice{};
    notice.xconfigure.type = ConfigureNotify;
    notice.xconfigure.display = display;
    notice.xconfigure.event = GDK_WINDOW_XID(native);
    notice.xconfigure.window = GDK_WINDOW_XID(native);
    notice.xconfigure.x = x * scale;
    notice.xconfigure.y = y * scale;
    notice.xconfigure.width = gdk_window_get_width(native) * scale;
    notice.xconfigure.height = gdk_window_get_height(native) * scale;
    notice.xconfigure.above = None;
    notice.xconfigure.override_redirect = False;
    XSendEvent(display, GDK_WINDOW_XID(native), False, StructureNotifyMask, &notice);
    XFlush(display);
    return FALSE;
}

gboolean on_configure(GtkWidget*, GdkEvent*, gpointer data) {
    WindowImpl* window = impl_of(data);
    const PhysicalPosition position = window->outer_position();
    const PhysicalSize size = window->outer_size();
    const bool first = !window->configured;
    const bool moved = first || position != window->last_position;
    const bool resized = first || size != window->last_size;
    window->configured = true;
    window->last_position = position;
    window->last_size = size;
    if (moved && !first) window->emit(WindowEventKind::Moved);
    if (resized && !first) window->emit(WindowEventKind::Resized);
    return FALSE;
}

// Whether a transparent window shows what lies under it: a desktop without a compositor, or a
// display without a visual that has alpha, shows black where the page is clear.
bool shows_through(GtkWidget* window) {
    GdkScreen* screen = gtk_widget_get_screen(window);
    return gdk_screen_get_rgba_visual(screen) != nullptr && gdk_screen_is_composited(screen);
}

void on_composited_changed(GdkScreen*, gpointer data) {
    WindowImpl* window = impl_of(data);
    window->set_look(!shows_through(window->window), true);
}

void on_realize(GtkWidget* widget, gpointer data) {
    const WindowSettings& settings = impl_of(data)->settings;
    int functions = GDK_FUNC_MOVE | GDK_FUNC_CLOSE;
    if (settings.resizable) functions |= GDK_FUNC_RESIZE;
    if (settings.minimizable) functions |= GDK_FUNC_MINIMIZE;
    if (settings.maximizable) functions |= GDK_FUNC_MAXIMIZE;
    gdk_window_set_functions(gtk_widget_get_window(widget), static_cast<GdkWMFunction>(functions));
}

void on_drag_data_received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data,
                           guint, guint, gpointer user) {
    WindowImpl* window = impl_of(user);
    gchar** uris = gtk_selection_data_get_uris(data);
    if (uris == nullptr) return;
    window->dragged_uris.clear();
    for (gchar** uri = uris; *uri != nullptr; ++uri) window->dragged_uris.emplace_back(*uri);
    g_strfreev(uris);
    window->dragged_in = context;
}

// The web view answers the drag itself; these only tell the app where a drag is.
gboolean on_drag_motion(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer user) {
    WindowImpl* window = impl_of(user);
    if (!std::exchange(window->drag_over, true)) window->emit(WindowEventKind::DragEntered);
    return FALSE;
}

void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer user) {
    WindowImpl* window = impl_of(user);
    if (std::exchange(window->drag_over, false)) window->emit(WindowEventKind::DragLeft);
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint, gpointer user) {
    WindowImpl* window = impl_of(user);
    window->dropped_in = context;
    window->dropped_at = g_get_monotonic_time();
    window->drag_over = false;
    window->emit(WindowEventKind::Dropped);
    return FALSE;
}

// The toolkit's window as the settings shape it: size and its bounds, decorations, place in
// the taskbar, focus, a visual with alpha for a transparent one, and its first position.
void shape_window(WindowImpl& impl) {
    const WindowSettings& settings = impl.settings;
    GtkWidget* window = impl.window;
    GtkWindow* gtk_window = GTK_WINDOW(window);
    gtk_window_set_title(gtk_window, settings.title.c_str());
    gtk_window_set_default_size(gtk_window, settings.inner_size.width, settings.inner_size.height);
    GdkGeometry geometry{};
    int hints = 0;
    if (!settings.resizable) {
        pin_size(gtk_window, settings.inner_size);
    } else if (settings.min_inner_size) {
        geometry.min_width = settings.min_inner_size->width;
        geometry.min_height = settings.min_inner_size->height;
        hints |= GDK_HINT_MIN_SIZE;
    }
    if (settings.resizable && settings.max_inner_size) {
        geometry.max_width = settings.max_inner_size->width;
        geometry.max_height = settings.max_inner_size->height;
        hints |= GDK_HINT_MAX_SIZE;
    }
    if (hints != 0) {
        gtk_window_set_geometry_hints(gtk_window, nullptr, &geometry,
                                      static_cast<GdkWindowHints>(hints));
    }
    // Left resizable for the toolkit even when the user may not resize it: see pin_size.
    gtk_window_set_resizable(gtk_window, TRUE);
    gtk_window_set_decorated(gtk_window, settings.decorations ? TRUE : FALSE);
    gtk_window_set_keep_above(gtk_window, settings.always_on_top ? TRUE : FALSE);
    gtk_window_set_skip_taskbar_hint(gtk_window, settings.taskbar ? FALSE : TRUE);
    gtk_window_set_skip_pager_hint(gtk_window, settings.taskbar ? FALSE : TRUE);
    gtk_window_set_accept_focus(gtk_window, settings.focusable ? TRUE : FALSE);
    gtk_window_set_focus_on_map(gtk_window, settings.focusable && settings.focus_on_show);
    if (settings.transparent) {
        gtk_widget_set_app_paintable(window, TRUE);
        GdkScreen* screen = gtk_widget_get_screen(window);
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) {
            gtk_widget_set_visual(window, visual);
        }
    }
    if (settings.position) {
        const double factor = impl.scale();
        gtk_window_move(gtk_window, static_cast<int>(settings.position->x / factor),
                        static_cast<int>(settings.position->y / factor));
    }
}

// A transparent window's page looks opaque where nothing composites what lies under it, and is
// told when that changes.
void follow_compositing(WindowImpl& impl) {
    if (!impl.settings.transparent) return;
    impl.set_look(!shows_through(impl.window), false);
    impl.composited_screen = gtk_widget_get_screen(impl.window);
    g_signal_connect(impl.composited_screen, "composited-changed", callback(on_composited_changed),
                     &impl);
}

// What the window and its web view's drags and pointer report, each to its handler here.
void connect_signals(WindowImpl& impl) {
    GtkWidget* window = impl.window;
    WebKitWebView* view = impl.view;
    g_signal_connect(window, "delete-event", callback(on_delete), &impl);
    g_signal_connect(window, "destroy", callback(on_destroy), &impl);
    g_signal_connect(window, "focus-in-event", callback(on_focus_in), &impl);
    g_signal_connect(window, "focus-out-event", callback(on_focus_out), &impl);
    g_signal_connect(window, "configure-event", callback(on_configure), &impl);
    g_signal_connect(window, "map-event", callback(on_map), &impl);
    g_signal_connect(window, "realize", callback(on_realize), &impl);
    g_signal_connect(view, "drag-data-received", callback(on_drag_data_received), &impl);
    g_signal_connect(view, "drag-motion", callback(on_drag_motion), &impl);
    g_signal_connect(view, "drag-leave", callback(on_drag_leave), &impl);
    g_signal_connect(view, "drag-drop", callback(on_drag_drop), &impl);
    g_signal_connect(view, "motion-notify-event", callback(on_pointer_motion), &impl);
}

}  // namespace

WindowImpl::WindowImpl(AppCore& app, WindowSettings window_settings)
    : core(app), settings(std::move(window_settings)) {}

WindowImpl::~WindowImpl() {
    if (show_timer != 0) g_source_remove(show_timer);
    if (holder != nullptr) g_signal_handlers_disconnect_by_data(holder, this);
    if (composited_screen != nullptr) g_signal_handlers_disconnect_by_data(composited_screen, this);
    if (look_mark != nullptr) webkit_user_script_unref(look_mark);
    if (content != nullptr) g_signal_handlers_disconnect_by_data(content, this);
    if (view != nullptr) g_signal_handlers_disconnect_by_data(view, this);
    if (window != nullptr) g_signal_handlers_disconnect_by_data(window, this);
    if (window != nullptr && !destroyed) {
        destroyed = true;
        gtk_widget_destroy(window);
    }
    // With the web view, when the window never showed.
    if (holder != nullptr) gtk_widget_destroy(std::exchange(holder, nullptr));
}

bool WindowImpl::open(const std::string& address) {
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    shape_window(*this);
    add_web_view(*this);
    follow_compositing(*this);
    connect_signals(*this);
    connect_page_signals(*this);
    page_address = address;
    webkit_web_view_load_uri(view, page_address.c_str());
    if (settings.visible) show();
    return true;
}

void WindowImpl::show() {
    if (!first_frame) {
        show_waiting = true;
        if (show_timer == 0) {
            show_timer = g_timeout_add(
                first_frame_wait_ms(),
                [](gpointer data) -> gboolean {
                    WindowImpl* waiting = impl_of(data);
                    waiting->show_timer = 0;
                    if (waiting->show_waiting) waiting->show_now();
                    return G_SOURCE_REMOVE;
                },
                this);
        }
        return;
    }
    show_now();
}

void WindowImpl::first_frame_done() {
    first_frame = true;
    if (show_timer != 0) g_source_remove(std::exchange(show_timer, 0));
    if (show_waiting) show_now();
}

void WindowImpl::show_now() {
    const bool focus = std::exchange(focus_waiting, false);
    show_waiting = false;
    if (show_timer != 0) g_source_remove(std::exchange(show_timer, 0));
    if (holder != nullptr) {
        // The page, painted where it lay, moves into the window before the window maps.
        g_object_ref(view);
        gtk_container_remove(GTK_CONTAINER(holder), GTK_WIDGET(view));
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
        g_object_unref(view);
        // Its accessible, once made, keeps the parent it was made under: readers of the window
        // (a screen reader) are to find the page in the window, not in the holder that goes.
        atk_object_set_parent(gtk_widget_get_accessible(GTK_WIDGET(view)),
                              gtk_widget_get_accessible(window));
        gtk_widget_destroy(std::exchange(holder, nullptr));
    }
    if (page_failed) {
        // Shown again, say from the tray: the page gets another round of tries.
        page_failed = false;
        reloads.clear();
        tell_reloaded = false;
        webkit_web_view_load_uri(view, page_address.c_str());
    }
    if (settings.focusable && settings.focus_on_show) {
        gtk_window_present(GTK_WINDOW(window));
    } else {
        gtk_widget_show(window);
    }
    if (focus) take_focus();
}

void WindowImpl::take_focus() {
    if (!settings.focusable) return;
    if (show_waiting) {
        focus_waiting = true;
        return;
    }
    gtk_window_present(GTK_WINDOW(window));
    // A window that was not focused when it was mapped would ask in the agent's own name, with
    // the time of its own last input: older than what the user did since in the program in
    // front, so the window manager refuses. The agent asks for it on the user's behalf (the
    // user's shortcut or click is why), as a pager asks, and now.
    GdkWindow* native = gtk_widget_get_window(window);
    if (native == nullptr || !GDK_IS_X11_WINDOW(native)) return;
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(native));
    XEvent activate{};
    activate.xclient.type = ClientMessage;
    activate.xclient.window = GDK_WINDOW_XID(native);
    activate.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    activate.xclient.format = 32;
    activate.xclient.data.l[0] = 2;  // on the user's behalf
    activate.xclient.data.l[1] = static_cast<long>(gdk_x11_get_server_time(native));
    XSendEvent(display, DefaultRootWindow(display), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &activate);
    XFlush(display);
}

// A tooltip names what was under the pointer when it came up. The program resizes or hides a
// window when the page shows another view, and the toolkit would keep the tooltip over the new
// view, where its element is gone, until the pointer moved. Cleared the way the web view clears
// its own; the pointer's next move lets tooltips come again.
void WindowImpl::drop_tooltip() {
    GtkWidget* widget = GTK_WIDGET(view);
    if (widget == nullptr || !gtk_widget_get_has_tooltip(widget)) return;
    tooltip_dropped = true;
    gtk_widget_set_has_tooltip(widget, FALSE);
    gtk_widget_trigger_tooltip_query(widget);
}

void WindowImpl::hide() {
    show_waiting = false;
    focus_waiting = false;
    drop_tooltip();
    gtk_widget_hide(window);
}

void WindowImpl::set_inner_size(LogicalSize size) {
    drop_tooltip();
    // Laid out and painted at the size the window will show at.
    if (holder != nullptr) gtk_widget_set_size_request(holder, size.width, size.height);
    if (!settings.resizable) pin_size(GTK_WINDOW(window), size);
    gtk_window_resize(GTK_WINDOW(window), size.width, size.height);
}

void WindowImpl::set_position(PhysicalPosition position) {
    const double factor = scale();
    gtk_window_move(GTK_WINDOW(window), static_cast<int>(std::lround(position.x / factor)),
                    static_cast<int>(std::lround(position.y / factor)));
}

double WindowImpl::scale() const {
    return gtk_widget_get_scale_factor(window);
}

PhysicalPosition WindowImpl::outer_position() const {
    int x = 0;
    int y = 0;
    gtk_window_get_position(GTK_WINDOW(window), &x, &y);
    const int factor = gtk_widget_get_scale_factor(window);
    return {x * factor, y * factor};
}

PhysicalSize WindowImpl::outer_size() const {
    const int factor = gtk_widget_get_scale_factor(window);
    if (GdkWindow* gdk_window = gtk_widget_get_window(window)) {
        GdkRectangle frame{};
        gdk_window_get_frame_extents(gdk_window, &frame);
        return {frame.width * factor, frame.height * factor};
    }
    int width = 0;
    int height = 0;
    gtk_window_get_size(GTK_WINDOW(window), &width, &height);
    return {width * factor, height * factor};
}

}  // namespace velmir::shell_fw
