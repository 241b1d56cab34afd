#include "shell-fw/launch_token.hpp"

#include <X11/Xlib.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <unistd.h>

#include <cstdint>

#include "app_core.hpp"

namespace velmir::shell_fw {
namespace {

// Only letters, digits, ".", "-" and "_": the id travels in a bus message, an environment
// variable and the window manager's startup messages, none of which has to quote it then.
std::string id_part(const char* text) {
    std::string part = text == nullptr ? "" : text;
    for (char& c : part) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
        if (!plain) c = '_';
    }
    return part;
}

gboolean end_launch(gpointer id) {
    GdkDisplay* display = gdk_display_get_default();
    if (display != nullptr && GDK_IS_X11_DISPLAY(display)) {
        gdk_x11_display_broadcast_startup_message(display, "remove", "ID",
                                                  static_cast<const char*>(id), nullptr);
    }
    return G_SOURCE_REMOVE;
}

// The launch announced on the display (a startup-notification "new" message): a window manager
// takes the time in an id it was told of as the time the person asked for the window, and lets
// that window come to the front over the app's; one it was never told of says nothing, and a
// program that already runs, with windows the person is not using, is then kept from the front.
// The program asked ends the launch once its window shows; where it never does (it dropped the
// id), the launch ends after `announced`.
void announce_launch(GdkDisplay* display, const std::string& id,
                     std::chrono::milliseconds announced) {
    const std::string screen = std::to_string(DefaultScreen(GDK_DISPLAY_XDISPLAY(display)));
    const char* name = g_get_application_name();
    gdk_x11_display_broadcast_startup_message(display, "new", "ID", id.c_str(), "NAME",
                                              name != nullptr ? name : "", "SCREEN", screen.c_str(),
                                              nullptr);
    g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(announced.count()), end_launch,
                       g_strdup(id.c_str()), g_free);
}

}  // namespace

std::optional<std::string> launch_token(const AppHandle& app, std::chrono::milliseconds announced) {
    auto token = app.core()->call_on_main([announced]() -> std::optional<std::string> {
        GdkDisplay* display = gdk_display_get_default();
        if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return std::nullopt;
        // The toolkit keeps the time of the last press in any of the app's windows (what it
        // writes to their _NET_WM_USER_TIME). Before one, there is no action to vouch for.
        const std::uint32_t time = gdk_x11_display_get_user_time(display);
        if (time == GDK_CURRENT_TIME) return std::nullopt;
        // Unique for the display: one program, one process, one count.
        static std::uint32_t sequence = 0;
        std::string id = id_part(g_get_prgname()) + "-" + std::to_string(::getpid()) + "-" +
                         id_part(g_get_host_name()) + "-" + std::to_string(sequence++) + "_TIME" +
                         std::to_string(time);
        announce_launch(display, id, announced);
        return id;
    });
    if (!token) return std::nullopt;
    return *token;
}

}  // namespace velmir::shell_fw
