#pragma once
// The tray icon: a status-notifier item (the desktop's tray host shows it and its menu), which
// falls back to the older system-tray protocol by itself where only that is offered.

#include <gtk/gtk.h>

#include <string>

#include "shell-fw/app.hpp"

typedef struct _AppIndicator AppIndicator;

namespace velmir::shell_fw {

class AppCore;

class TrayImpl {
  public:
    TrayImpl(AppCore& core, TraySettings settings);
    TrayImpl(const TrayImpl&) = delete;
    TrayImpl& operator=(const TrayImpl&) = delete;
    ~TrayImpl();

    bool activate(std::string_view item_id);

  private:
    TraySettings settings_;
    AppIndicator* indicator_ = nullptr;
    GtkWidget* menu_ = nullptr;
    std::string icon_path_;  // the picture written for the indicator, empty when none
};

// Whether any tray host runs on this desktop: a status-notifier watcher on the session bus, or
// an owner of the system-tray selection of the X screen.
bool find_tray_host();

}  // namespace velmir::shell_fw
