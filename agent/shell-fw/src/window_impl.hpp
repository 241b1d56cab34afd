#pragma once
// One window of the toolkit with its web view; lives on the event loop's thread only.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "shell-fw/window.hpp"

namespace velmir::shell_fw {

class AppCore;

class WindowImpl {
  public:
    WindowImpl(AppCore& core, WindowSettings settings);
    WindowImpl(const WindowImpl&) = delete;
    WindowImpl& operator=(const WindowImpl&) = delete;
    ~WindowImpl();

    // Creates the toolkit's window and web view and loads the page; false when the toolkit
    // refused.
    bool open(const std::string& page_address);
    Window handle() const;
    void emit(WindowEventKind kind, bool* close_prevented = nullptr);

    void show();
    void hide();
    void set_inner_size(LogicalSize size);
    void set_position(PhysicalPosition position);
    double scale() const;
    PhysicalPosition outer_position() const;
    PhysicalSize outer_size() const;

    AppCore& core;
    WindowSettings settings;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
    WebMessageHandler web_message;

    // What a file manager dropped on the web view last, for the page's postFileDrop to claim.
    std::vector<std::string> dragged_uris;
    bool drop_seen = false;
    gint64 dropped_at = 0;

    PhysicalPosition last_position;
    PhysicalSize last_size;
    bool configured = false;
    bool destroyed = false;
};

// The signal handler of the page bridge's messages (ipc.cpp).
gboolean on_page_message(WebKitUserContentManager* manager, JSCValue* value,
                         WebKitScriptMessageReply* reply, gpointer window);

inline constexpr const char* kIpcHandlerName = "__velmir_ipc";

}  // namespace velmir::shell_fw
