/*
 * Shows the app's icon and menu in the desktop's tray through the appindicator library, and tells
 * whether a tray host is running. TrayImpl writes the picture to a file, gives the indicator its
 * path and a menu from build_menu, and makes it active last, when title and menu are in place. The
 * destructor hides the indicator first, then destroys the menu and removes the file.
 * find_tray_host uses none of this state.
 */
#include "tray.hpp"

#include <gdk/gdkx.h>
#include <glib/gstdio.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cstdio>
#include <memory>

#include "app_core.hpp"
#include "popup_menus.hpp"

namespace velmir::shell_fw {
namespace {

// Writes the picture as "<name>.png" into `folder`; gives its path, empty when it could not be
// written.
std::string write_icon(const Icon& icon, const std::string& folder, const std::string& name) {
    // The pixbuf below reads width * height * 4 bytes, so the buffer must have exactly that size:
    // 1024 bytes for 16x16.
    if (folder.empty() || icon.width <= 0 || icon.height <= 0 ||
        icon.rgba.size() !=
            static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height) * 4) {
        return {};
    }
    std::string path = folder + "/" + name + ".png";
    // The pixbuf borrows the pixels without copying them, so `icon` must outlive it; rows are
    // width * 4 bytes, with no padding.
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                 icon.height, icon.width * 4, nullptr, nullptr);
    const gboolean saved = gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr);
    g_object_unref(pixbuf);
    if (!saved) {
        // A failed save may leave a partial file behind.
        g_unlink(path.c_str());
        return {};
    }
    return path;
}

}  // namespace

TrayImpl::TrayImpl(AppCore& core, TraySettings settings) : settings_(std::move(settings)) {
    if (settings_.icon)
        icon_path_ = write_icon(*settings_.icon, settings_.folder, settings_.id + "-tray");
    // The picture goes by its full path: with a folder added to the icon theme instead, the
    // indicator's fallback to the older tray protocol reads past the theme's folder list.
    indicator_ = app_indicator_new(settings_.id.c_str(), icon_path_.c_str(),
                                   APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    std::weak_ptr<AppCore> weak = core.weak_from_this();
    MenuListener listener = settings_.on_menu;
    // The callback holds a copy of the listener and a weak reference to the core, not `this`; once
    // the core is gone, a choice is dropped.
    menu_ = build_menu(settings_.menu, [weak, listener](std::string_view id) {
        auto app = weak.lock();
        if (app && listener) listener(AppHandle(app), id);
    });
    app_indicator_set_title(indicator_, settings_.tooltip.c_str());
    app_indicator_set_menu(indicator_, GTK_MENU(menu_));
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
}

TrayImpl::~TrayImpl() {
    if (indicator_ != nullptr) {
        app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
        g_object_unref(indicator_);
    }
    if (menu_ != nullptr) {
        gtk_widget_destroy(menu_);
        // Drops the reference that build_menu handed over; destroying the widget does not release
        // it.
        g_object_unref(menu_);
    }
    if (!icon_path_.empty()) g_unlink(icon_path_.c_str());
}

bool TrayImpl::activate(std::string_view item_id) {
    return activate_item(menu_, item_id);
}

bool find_tray_host() {
    bool found = false;
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        // Waits at most 500 milliseconds for the reply. An error or timeout gives null, which
        // counts as no watcher and leads on to the X11 check.
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "NameHasOwner", g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
            G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 500, nullptr, nullptr);
        if (reply != nullptr) {
            gboolean owned = FALSE;
            g_variant_get(reply, "(b)", &owned);
            found = owned != FALSE;
            g_variant_unref(reply);
        }
        g_object_unref(bus);
    }
    GdkDisplay* display = gdk_display_get_default();
    if (!found && display != nullptr && GDK_IS_X11_DISPLAY(display)) {
        Display* x_display = GDK_DISPLAY_XDISPLAY(display);
        char name[64];
        // The selection is named after the screen number, _NET_SYSTEM_TRAY_S0 for screen 0, and a
        // running tray owns it.
        std::snprintf(name, sizeof name, "_NET_SYSTEM_TRAY_S%d", DefaultScreen(x_display));
        const Atom selection = XInternAtom(x_display, name, False);
        found = XGetSelectionOwner(x_display, selection) != None;
    }
    return found;
}

}  // namespace velmir::shell_fw
