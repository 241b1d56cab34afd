/*
 * Turns plain menu records into GTK menus and pops one up at the pointer over a window. build_menu
 * hangs each item's id and its own copy of the listener on the GTK item, so that an activation, by
 * the user or through activate_item, finds both there and needs no table. PopupMenus keeps the
 * menu it built last until the next show or its own end, and passes a chosen id to the core's menu
 * listeners.
 */
#include "popup_menus.hpp"

#include <memory>

#include "app_core.hpp"
#include "window_impl.hpp"

namespace velmir::shell_fw {
namespace {

constexpr const char* kItemId = "velmir-item-id";
constexpr const char* kItemListener = "velmir-item-listener";

using ItemListener = std::function<void(std::string_view)>;

void on_activate(GtkMenuItem* item, gpointer) {
    const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kItemId));
    const auto* listener =
        static_cast<ItemListener*>(g_object_get_data(G_OBJECT(item), kItemListener));
    if (id != nullptr && listener != nullptr && *listener) (*listener)(id);
}

// GLib runs this when the item it hangs on is finalized, so each listener copy lives as long as
// its item.
void delete_listener(gpointer data) {
    delete static_cast<ItemListener*>(data);
}

}  // namespace

GtkWidget* build_menu(const Menu& menu, std::function<void(std::string_view)> on_item) {
    GtkWidget* widget = gtk_menu_new();
    // A new menu's reference is floating; sinking it gives the caller a real one, to be dropped
    // with g_object_unref after gtk_widget_destroy.
    g_object_ref_sink(widget);
    for (const MenuItem& entry : menu.items) {
        GtkWidget* item = gtk_menu_item_new_with_label(entry.text.c_str());
        gtk_widget_set_sensitive(item, entry.enabled ? TRUE : FALSE);
        g_object_set_data_full(G_OBJECT(item), kItemId, g_strdup(entry.id.c_str()), g_free);
        g_object_set_data_full(G_OBJECT(item), kItemListener, new ItemListener(on_item),
                               delete_listener);
        g_signal_connect(item, "activate", reinterpret_cast<GCallback>(on_activate), nullptr);
        gtk_menu_shell_append(GTK_MENU_SHELL(widget), item);
    }
    gtk_widget_show_all(widget);
    return widget;
}

bool activate_item(GtkWidget* menu, std::string_view id) {
    if (menu == nullptr) return false;
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
    bool found = false;
    // The first match ends the search, so of two items with the same id only the earlier one is
    // activated.
    for (GList* child = children; child != nullptr && !found; child = child->next) {
        const auto* item_id =
            static_cast<const char*>(g_object_get_data(G_OBJECT(child->data), kItemId));
        if (item_id != nullptr && id == item_id) {
            gtk_menu_item_activate(GTK_MENU_ITEM(child->data));
            found = true;
        }
    }
    // Frees the list cells only; the items still belong to the menu.
    g_list_free(children);
    return found;
}

PopupMenus::~PopupMenus() {
    if (last_ != nullptr) {
        gtk_widget_destroy(last_);
        g_object_unref(last_);
    }
}

bool PopupMenus::show(WindowImpl& window, const Menu& menu) {
    if (last_ != nullptr) {
        gtk_widget_destroy(last_);
        g_object_unref(last_);
    }
    // Held weakly so that a menu does not keep the core alive; a choice made after the core is
    // gone does nothing.
    std::weak_ptr<AppCore> weak = core_.weak_from_this();
    last_ = build_menu(menu, [weak](std::string_view id) {
        auto core = weak.lock();
        if (!core) return;
        const AppHandle app(core);
        for (const auto& listener : core->menu_listeners()) listener(app, id);
    });
    gtk_menu_attach_to_widget(GTK_MENU(last_), window.window, nullptr);
    // A page's call is no toolkit event, so "at the pointer" has no event to read the pointer
    // from: place the menu at the pointer's place over the window instead.
    GdkWindow* gdk_window = gtk_widget_get_window(window.window);
    GdkDisplay* display = gtk_widget_get_display(window.window);
    GdkSeat* seat = display == nullptr ? nullptr : gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat == nullptr ? nullptr : gdk_seat_get_pointer(seat);
    // The new menu stays in last_ even when it cannot be placed, so last() still gives it.
    if (gdk_window == nullptr || pointer == nullptr) return false;
    int x = 0;
    int y = 0;
    gdk_window_get_device_position(gdk_window, pointer, &x, &y, nullptr);
    // One pixel at the pointer, relative to the window; with both gravities north-west the menu's
    // top left corner lands on it.
    const GdkRectangle at{x, y, 1, 1};
    gtk_menu_popup_at_rect(GTK_MENU(last_), gdk_window, &at, GDK_GRAVITY_NORTH_WEST,
                           GDK_GRAVITY_NORTH_WEST, nullptr);
    return gtk_widget_get_visible(last_) != FALSE;
}

}  // namespace velmir::shell_fw
