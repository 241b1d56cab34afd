#pragma once
// What every layer on X11 shares: a connection whose errors are recorded instead of ending the
// process, a trap that tells whether the requests of one step failed, and property reads.

#include <X11/Xlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "base/secure_bytes.hpp"
#include "desktop/desktop_display.hpp"

namespace velmir::desktop {

struct DisplayCloser {
    void operator()(Display* display) const noexcept;
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// The display that DISPLAY names, null without one. Its errors never reach the process's error
// handler, whichever it is at the time (a toolkit's, or Xlib's default, which ends the process): a
// window of another program may vanish between any two requests.
DisplayPtr open_x_display();

struct DesktopDisplay::Connection {
    DisplayPtr display;
};

// Catches the errors of the requests sent while it lives, for requests without a reply (a
// request with one reports its failure in its result).
class XErrorTrap {
  public:
    explicit XErrorTrap(Display* display);
    XErrorTrap(const XErrorTrap&) = delete;
    XErrorTrap& operator=(const XErrorTrap&) = delete;
    ~XErrorTrap();

    // Waits until the server has answered every request so far; the first error code among
    // them, 0 when none failed.
    int sync();
    bool failed() { return sync() != 0; }

  private:
    Display* display_;
    unsigned long first_;
};

Atom atom_named(Display* display, const char* name);

// A property's value in wire form: format 8 bytes as they are, format 16 and 32 items as 2 and
// 4 bytes in this machine's byte order. The value may be secret (clipboard data): it is wiped.
struct PropertyValue {
    Atom type = None;
    int format = 0;
    SecureBytes bytes;
};

// A window's property, up to max_bytes (none beyond that, when absent or on an error: a
// vanished window is one). delete_after removes it once read whole.
std::optional<PropertyValue> read_property(Display* display, Window window, Atom property,
                                           bool delete_after, std::size_t max_bytes);

// The first 32-bit item of a window's property of this type, none when absent or of another
// type.
std::optional<std::uint32_t> read_u32_property(Display* display, Window window, Atom property,
                                               Atom type);

}  // namespace velmir::desktop
