#pragma once
// The assist worker's own connection to the X display: the window in front, the shortcuts and the
// synthesized keys all go through it, on the worker's thread only.

#include <memory>

namespace velmir::desktop {

class DesktopDisplay {
  public:
    // The display that DISPLAY names; none without one (a Wayland session without X, a console).
    static std::unique_ptr<DesktopDisplay> open();

    DesktopDisplay(const DesktopDisplay&) = delete;
    DesktopDisplay& operator=(const DesktopDisplay&) = delete;
    ~DesktopDisplay();

    // The connection itself, for the layers built on it (an Xlib Display).
    struct Connection;
    Connection& connection() noexcept { return *connection_; }

  private:
    explicit DesktopDisplay(std::unique_ptr<Connection> connection);
    std::unique_ptr<Connection> connection_;
};

}  // namespace velmir::desktop
