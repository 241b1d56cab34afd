#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/secure_bytes.hpp"
#include "call_request.hpp"
#include "shell-fw/app_origin.hpp"
#include "window_impl.hpp"

// A window's web view and the page in it: the scripts every page gets, where it may go, its load,
// its first painted frame and a web process that ended.
namespace velmir::shell_fw {
namespace scripts {
extern const std::string_view kPageBridge;
extern const std::string_view kIsolationKey;
}  // namespace scripts

namespace {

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
    if (event == WEBKIT_LOAD_FINISHED && std::exchange(window->tell_reloaded, false)) {
        window->run_script("window." + std::string(kPageReloadedFlag) +
                           " = true; window.dispatchEvent(new CustomEvent('" +
                           std::string(kPageReloadedEvent) + "'));");
    }
}

// A page that failed or whose process ended paints no first frame: a window waiting to show
// shows now, and its page comes (or explains itself) in it.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer data) {
    impl_of(data)->first_frame_done();
    return FALSE;
}

void on_first_frame(WebKitUserContentManager*, gpointer, gpointer data) {
    impl_of(data)->first_frame_done();
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
    // Ended on purpose by the app itself: nothing to bring back.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    WindowImpl* window = impl_of(data);
    window->first_frame_done();
    window->page_ended(g_get_monotonic_time());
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

// Tells the window once the page has painted its first frame after it loaded: the frame after
// the one that follows the load has begun only once that one was painted and handed over. What
// it uses is taken before the page's own scripts run.
std::string first_frame_script() {
    return std::string(
               "(function () {"
               "  const channel = window.webkit.messageHandlers.") +
           kFirstFrameHandlerName +
           ";"
           "  const frame = window.requestAnimationFrame.bind(window);"
           "  const painted = () => frame(() => frame(() => channel.postMessage('')));"
           "  if (document.readyState === 'complete') painted();"
           "  else window.addEventListener('load', painted, {once: true});"
           "})();";
}

// The scripts every page of a window gets before its own: Object.prototype frozen in every
// frame; the first frame's notice and the page bridge in the top frame of the app's pages; the
// run's sealing key in the isolation frame's pages only.
void add_page_scripts(WindowImpl& window) {
    if (window.freezes_prototype()) {
        add_script(window.content, "Object.freeze(Object.prototype);",
                   WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, "");
    }
    add_script(window.content, first_frame_script(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
               std::string(kAppOrigin) + "/*");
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

}  // namespace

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
    g_signal_connect(impl.content,
                     (std::string("script-message-received::") + kFirstFrameHandlerName).c_str(),
                     callback(on_first_frame), &impl);
    webkit_user_content_manager_register_script_message_handler(impl.content,
                                                                kFirstFrameHandlerName);

    // On the CPU where the display offers only a software renderer, through the GPU where it has
    // one (see web_painting.hpp).
    WebKitSettings* web_settings = webkit_settings_new_with_settings(
        "enable-developer-extras", FALSE, "javascript-can-open-windows-automatically", FALSE,
        "enable-back-forward-navigation-gestures", FALSE, "hardware-acceleration-policy",
        static_cast<WebKitHardwareAccelerationPolicy>(
            hardware_acceleration_policy(impl.painting())),
        nullptr);
    impl.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                             impl.web_context(), "user-content-manager",
                                             impl.content, "settings", web_settings, nullptr));
    g_object_unref(web_settings);
    g_object_unref(impl.content);  // the web view holds it now
    // Painted off the screen until the window first shows (show_now).
    impl.holder = gtk_offscreen_window_new();
    gtk_widget_set_size_request(impl.holder, impl.settings.inner_size.width,
                                impl.settings.inner_size.height);
    gtk_container_add(GTK_CONTAINER(impl.holder), GTK_WIDGET(impl.view));
    gtk_widget_show(GTK_WIDGET(impl.view));
    gtk_widget_show(impl.holder);
}

void WindowImpl::paint(WebPainting how) {
    if (view == nullptr) return;
    WebKitSettings* web_settings = webkit_web_view_get_settings(view);
    // The engine reads a view made to paint on the GPU back as another policy than the one it
    // was given: only a view on the other side of the CPU's is changed.
    const auto cpu = static_cast<WebKitHardwareAccelerationPolicy>(
        hardware_acceleration_policy(WebPainting::Cpu));
    const bool on_cpu = webkit_settings_get_hardware_acceleration_policy(web_settings) == cpu;
    if (on_cpu == (how == WebPainting::Cpu)) return;
    webkit_settings_set_hardware_acceleration_policy(
        web_settings,
        static_cast<WebKitHardwareAccelerationPolicy>(hardware_acceleration_policy(how)));
}

// What the web view reports of its page, each to its handler here.
void connect_page_signals(WindowImpl& impl) {
    WebKitWebView* view = impl.view;
    g_signal_connect(view, "decide-policy", callback(on_decide_policy), &impl);
    g_signal_connect(view, "create", callback(on_create), &impl);
    g_signal_connect(view, "web-process-terminated", callback(on_web_process_terminated), &impl);
    g_signal_connect(view, "load-changed", callback(on_load_changed), &impl);
    g_signal_connect(view, "load-failed", callback(on_load_failed), &impl);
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

}  // namespace velmir::shell_fw
