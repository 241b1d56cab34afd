#pragma once
// Menus: the tray's and those popped up at the cursor. Built from the framework's plain menu
// records; a chosen item's id goes to the menu's listener on the event loop's thread.

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <string_view>

#include "shell-fw/window.hpp"

namespace velmir::shell_fw {

class AppCore;
class WindowImpl;

// A toolkit menu whose items report their ids to `on_item`. The caller owns the returned menu.
GtkWidget* build_menu(const Menu& menu, std::function<void(std::string_view)> on_item);

// Activates the item with `id` of a menu made by build_menu; false when it has none.
bool activate_item(GtkWidget* menu, std::string_view id);

class PopupMenus {
  public:
    explicit PopupMenus(AppCore& core) : core_(core) {}
    PopupMenus(const PopupMenus&) = delete;
    PopupMenus& operator=(const PopupMenus&) = delete;
    ~PopupMenus();

    bool show(WindowImpl& window, const Menu& menu);
    GtkWidget* last() const noexcept { return last_; }

  private:
    AppCore& core_;
    GtkWidget* last_ = nullptr;
};

}  // namespace velmir::shell_fw
