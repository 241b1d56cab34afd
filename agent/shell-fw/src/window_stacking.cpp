// A window kept just above another program's window. A window that names another as the one it
// belongs to (WM_TRANSIENT_FOR) is stacked by the window manager right above that window, raised
// with it, and covered by whatever comes over it; unlike a window kept above every window, it
// never hides the programs the user turns to.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include "window_impl.hpp"

namespace velmir::shell_fw {

void WindowImpl::stay_above(std::uint64_t other) {
    // Set again, the window manager would take the window back up above the other one, over a
    // window the person has put on top of it since.
    if (stays_above == other) return;
    stays_above = other;
    gtk_window_set_keep_above(GTK_WINDOW(window), other == 0 && settings.always_on_top);
    gtk_widget_realize(window);
    GdkWindow* native = gtk_widget_get_window(window);
    if (native == nullptr || !GDK_IS_X11_WINDOW(native)) return;
    GdkDisplay* display = gdk_window_get_display(native);
    Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
    // The other window may be gone already: the window is then above no window in particular.
    gdk_x11_display_error_trap_push(display);
    if (other != 0) {
        XSetTransientForHint(xdisplay, GDK_WINDOW_XID(native), static_cast<::Window>(other));
    } else {
        XDeleteProperty(xdisplay, GDK_WINDOW_XID(native),
                        gdk_x11_get_xatom_by_name_for_display(display, "WM_TRANSIENT_FOR"));
    }
    gdk_x11_display_error_trap_pop_ignored(display);
}

}  // namespace velmir::shell_fw
