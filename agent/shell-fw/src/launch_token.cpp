#include "shell-fw/launch_token.hpp"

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

}  // namespace

std::optional<std::string> launch_token(const AppHandle& app) {
    auto token = app.core()->call_on_main([]() -> std::optional<std::string> {
        GdkDisplay* display = gdk_display_get_default();
        if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return std::nullopt;
        // The toolkit keeps the time of the last press in any of the app's windows (what it
        // writes to their _NET_WM_USER_TIME). Before one, there is no action to vouch for.
        const std::uint32_t time = gdk_x11_display_get_user_time(display);
        if (time == GDK_CURRENT_TIME) return std::nullopt;
        // Unique for the display: one program, one process, one count.
        static std::uint32_t sequence = 0;
        return id_part(g_get_prgname()) + "-" + std::to_string(::getpid()) + "-" +
               id_part(g_get_host_name()) + "-" + std::to_string(sequence++) + "_TIME" +
               std::to_string(time);
    });
    if (!token) return std::nullopt;
    return *token;
}

}  // namespace velmir::shell_fw
