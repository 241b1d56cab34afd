// A bare WebKitGTK window at the agent's main window size, showing a page of one line: the anchor
// that bench/first_paint.sh times the agent's first painted window against. Nothing else runs in
// it: no page table, no bridge, no engine. Its web view paints as the agent's do (on the CPU where
// the display offers only a software renderer, through the GPU where it has one), the display
// asked the same way, beside the web engine's start, without waiting for its answer, so that the
// two compare like with like.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell-fw/web_painting.hpp"

namespace {

constexpr int kWidth = 560;
constexpr int kHeight = 720;
constexpr const char* kPage =
    "<!doctype html><html><body style=\"background:#f3f5f9;font:14px sans-serif\">"
    "<p>Velmir</p></body></html>";

// Posted from the probe's thread: the view paints as the display allows from now on.
gboolean paint_as_found(gpointer data) {
    auto* view = static_cast<WebKitWebView*>(data);
    const auto policy = static_cast<WebKitHardwareAccelerationPolicy>(
        velmir::shell_fw::hardware_acceleration_policy(
            velmir::shell_fw::probe_display_painting()->painting()));
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view), policy);
    g_object_unref(view);
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    const auto painting = velmir::shell_fw::probe_display_painting();
    WebKitWebContext* context = webkit_web_context_get_default();
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Velmir");
    gtk_window_set_default_size(GTK_WINDOW(window), kWidth, kHeight);
    // Made at once, as the agent's first window is: on the CPU until the probe answers.
    WebKitSettings* settings = webkit_settings_new_with_settings(
        "hardware-acceleration-policy",
        static_cast<WebKitHardwareAccelerationPolicy>(
            velmir::shell_fw::hardware_acceleration_policy(painting->painting())),
        nullptr);
    GtkWidget* view = GTK_WIDGET(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr));
    g_object_unref(settings);
    painting->when_found(
        [view = WEBKIT_WEB_VIEW(g_object_ref(view))](const velmir::shell_fw::DisplayPainting&) {
            g_idle_add(paint_as_found, view);
        });
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
