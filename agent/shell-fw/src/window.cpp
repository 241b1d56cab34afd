#include <gdk/gdkx.h>

#include <cmath>
#include <cstring>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/secure_bytes.hpp"
#include "call_request.hpp"
#include "shell-fw/app_origin.hpp"
#include "window_impl.hpp"

namespace velmir::shell_fw {
namespace scripts {
extern const std::string_view kPageBridge;
extern const std::string_view kIsolationKey;
}  // namespace scripts

namespace {

template <class F>
GCallback callback(F function) {
    return reinterpret_cast<GCallback>(function);
}

WindowImpl* impl_of(gpointer data) {
    return static_cast<WindowImpl*>(data);
}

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

// The mark of an opaque window's pages, set as soon as the page has its root element.
std::string opaque_mark_script() {
    const std::string mark =
        "document.documentElement.setAttribute('" + std::string(kOpaqueWindowAttribute) + "', '')";
    return "(function () {"
           "  if (document.documentElement) { " +
           mark +
           "; return; }"
           "  const watch = new MutationObserver(() => {"
           "    if (!document.documentElement) return;"
           "    watch.disconnect(); " +
           mark +
           ";"
           "  });"
           "  watch.observe(document, { childList: true });"
           "})();";
}

void on_realize(GtkWidget* widget, gpointer data) {
    const WindowSettings& settings = impl_of(data)->settings;
    int functions = GDK_FUNC_MOVE | GDK_FUNC_CLOSE;
    if (settings.resizable) functions |= GDK_FUNC_RESIZE;
    if (settings.minimizable) functions |= GDK_FUNC_MINIMIZE;
    if (settings.maximizable) functions |= GDK_FUNC_MAXIMIZE;
    gdk_window_set_functions(gtk_widget_get_window(widget), static_cast<GdkWMFunction>(functions));
}

// Every navigation of every frame: the framework's own isolation frame passes; anything else is
// the app's navigation guard's to decide. Nothing opens a new window.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
    WindowImpl* window = impl_of(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        return FALSE;
    }
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(navigation);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || uri == nullptr) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    const IsolationFrame& isolation = window->isolation();
    const std::string frame = isolation.scheme + "://localhost/index.html";
    if (!isolation.scheme.empty() && frame == uri) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    if (window->may_navigate(uri)) {
        webkit_policy_decision_use(decision);
    } else {
        webkit_policy_decision_ignore(decision);
    }
    return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;
}

// Answers held for the page that went: only it had their tickets. A page loaded again after its
// web process ended is told so once it has loaded, so that it can say it to the user.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    WindowImpl* window = impl_of(data);
    if (event == WEBKIT_LOAD_COMMITTED) window->parked.clear();
    if (event == WEBKIT_LOAD_FINISHED && !std::exchange(window->page_loaded, true) &&
        window->show_waiting) {
        window->show_now();
    }
    if (event == WEBKIT_LOAD_FINISHED && std::exchange(window->tell_reloaded, false)) {
        window->run_script("window." + std::string(kPageReloadedFlag) +
                           " = true; window.dispatchEvent(new CustomEvent('" +
                           std::string(kPageReloadedEvent) + "'));");
    }
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
    // Ended on purpose by the app itself: nothing to bring back.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    impl_of(data)->page_ended(g_get_monotonic_time());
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

// What a window shows when its page cannot be brought back: no script, the desktop's own font.
std::string reload_failed_page(const std::string& product) {
    gchar* name = g_markup_escape_text(product.c_str(), -1);
    std::string page =
        std::string("<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>") +
        name +
        "</title></head><body style=\"font: menu; font-size: 1rem; color: #1f2328; "
        "background: #ffffff; margin: 2rem; line-height: 1.5\"><h1 style=\"font-size: "
        "1.25rem\">This window stopped working</h1><p>" +
        name +
        " tried to reload it several times. Close the window and open it again; if that does not "
        "help, quit " +
        name + " and start it again.</p></body></html>";
    g_free(name);
    return page;
}

void add_script(WebKitUserContentManager* content, const std::string& source,
                WebKitUserContentInjectedFrames frames, const std::string& allowed) {
    const char* allow_list[] = {allowed.c_str(), nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                               allowed.empty() ? nullptr : allow_list, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

// The scripts every page of a window gets before its own: Object.prototype frozen in every
// frame; the page bridge in the top frame of the app's pages; the run's sealing key in the
// isolation frame's pages only.
void add_page_scripts(WindowImpl& window) {
    if (window.freezes_prototype()) {
        add_script(window.content, "Object.freeze(Object.prototype);",
                   WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, "");
    }
    const IsolationFrame& frame = window.isolation();
    if (frame.scheme.empty() || frame.key == nullptr) return;

    const nlohmann::json bridge = {
        {"handler", kIpcHandlerName},
        {"frameUrl", frame.scheme + "://" + std::string(kAppHost) + "/index.html"},
        {"fileDrop", true},
        {"callUrl", call_address()},
    };
    add_script(window.content, std::string(scripts::kPageBridge) + "(" + bridge.dump() + ");",
               WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, std::string(kAppOrigin) + "/*");

    nlohmann::json key = {
        {"origin", kAppOrigin},
        {"keyText", frame.key_text},
        {"key", nlohmann::json::array()},
    };
    for (const std::uint8_t byte : frame.key->bytes()) key["key"].push_back(byte);
    std::string source = std::string(scripts::kIsolationKey) + "(" + key.dump() + ");";
    add_script(window.content, source, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
               frame.scheme + "://" + std::string(kAppHost) + "/*");
    secure_wipe(source.data(), source.size());
    for (auto& byte : key["key"]) byte = 0;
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

// The web view in the window, with the page scripts and the page bridge's handler.
void add_web_view(WindowImpl& impl) {
    impl.content = webkit_user_content_manager_new();
    add_page_scripts(impl);
    g_signal_connect(
        impl.content,
        (std::string("script-message-with-reply-received::") + kIpcHandlerName).c_str(),
        callback(on_page_message), &impl);
    webkit_user_content_manager_register_script_message_handler_with_reply(
        impl.content, kIpcHandlerName, nullptr);

    // The pages are small and still: painted without OpenGL, their first frame comes as soon as
    // they are laid out. Through OpenGL it came half a second to a second later where OpenGL is
    // the software renderer (a virtual machine, a remote or headless desktop), which builds its
    // programs anew in every web process; and a spinner turned by the compositor showed a frame
    // or more after the rest of the page.
    WebKitSettings* web_settings = webkit_settings_new_with_settings(
        "enable-developer-extras", FALSE, "javascript-can-open-windows-automatically", FALSE,
        "enable-back-forward-navigation-gestures", FALSE, "hardware-acceleration-policy",
        WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, nullptr);
    impl.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                             impl.web_context(), "user-content-manager",
                                             impl.content, "settings", web_settings, nullptr));
    g_object_unref(web_settings);
    g_object_unref(impl.content);  // the web view holds it now
    if (impl.settings.transparent) {
        impl.set_look(!shows_through(impl.window), false);
        impl.composited_screen = gtk_widget_get_screen(impl.window);
        g_signal_connect(impl.composited_screen, "composited-changed",
                         callback(on_composited_changed), &impl);
    }
    gtk_container_add(GTK_CONTAINER(impl.window), GTK_WIDGET(impl.view));
    gtk_widget_show(GTK_WIDGET(impl.view));
}

// What the window and its web view report, each to its handler here.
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
    g_signal_connect(view, "decide-policy", callback(on_decide_policy), &impl);
    g_signal_connect(view, "create", callback(on_create), &impl);
    g_signal_connect(view, "web-process-terminated", callback(on_web_process_terminated), &impl);
    g_signal_connect(view, "load-changed", callback(on_load_changed), &impl);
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
    if (composited_screen != nullptr) g_signal_handlers_disconnect_by_data(composited_screen, this);
    if (look_mark != nullptr) webkit_user_script_unref(look_mark);
    if (content != nullptr) g_signal_handlers_disconnect_by_data(content, this);
    if (view != nullptr) g_signal_handlers_disconnect_by_data(view, this);
    if (window != nullptr) g_signal_handlers_disconnect_by_data(window, this);
    if (window != nullptr && !destroyed) {
        destroyed = true;
        gtk_widget_destroy(window);
    }
}

bool WindowImpl::open(const std::string& address) {
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    shape_window(*this);
    add_web_view(*this);
    connect_signals(*this);
    page_address = address;
    webkit_web_view_load_uri(view, page_address.c_str());
    if (settings.visible) show();
    return true;
}

void WindowImpl::page_ended(gint64 now) {
    if (page_failed) return;
    std::erase_if(reloads, [now](gint64 at) { return now - at > kReloadSpan; });
    if (reloads.size() >= kMaxReloads) {
        // The page's process keeps ending: no more tries until the window is shown again.
        page_failed = true;
        tell_reloaded = false;
        const std::string page = reload_failed_page(product_name());
        webkit_web_view_load_alternate_html(view, page.c_str(), page_address.c_str(), nullptr);
        return;
    }
    reloads.push_back(now);
    tell_reloaded = true;
    // The address as the page left it: a page keeps what it shows in its fragment.
    const char* uri = webkit_web_view_get_uri(view);
    const std::string own = std::string(kAppOrigin) + "/";
    const bool same_page = uri != nullptr && std::string_view(uri).starts_with(own);
    webkit_web_view_load_uri(view, same_page ? uri : page_address.c_str());
}

void WindowImpl::set_look(bool opaque_now, bool tell) {
    const bool changed = opaque_now != opaque;
    opaque = opaque_now;
    const GdkRGBA white{1, 1, 1, 1};
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, opaque ? &white : &clear);
    if (look_mark != nullptr) {
        webkit_user_content_manager_remove_script(content, look_mark);
        webkit_user_script_unref(std::exchange(look_mark, nullptr));
    }
    if (opaque) {
        look_mark = webkit_user_script_new(
            opaque_mark_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, look_mark);
    }
    if (!tell || !changed) return;
    run_script("document.documentElement.toggleAttribute('" + std::string(kOpaqueWindowAttribute) +
               "', " + (opaque ? "true" : "false") + "); window.dispatchEvent(new CustomEvent('" +
               std::string(kWindowLookEvent) + "'));");
}

void WindowImpl::run_script(const std::string& script) {
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
}

void WindowImpl::show() {
    if (!page_loaded) {
        show_waiting = true;
        if (show_timer == 0) {
            show_timer = g_timeout_add(
                kFirstShowWaitMs,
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

void WindowImpl::show_now() {
    const bool focus = std::exchange(focus_waiting, false);
    show_waiting = false;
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
