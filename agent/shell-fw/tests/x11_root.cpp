// What a window manager and a user do to the X server from outside the app, for the screen tests.
// Kept apart from the tests: Xlib's macros collide with the test framework's names.
#include "x11_root.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace velmir::test {

bool publish_work_area(long x, long y, long width, long height) {
    Display* x11 = XOpenDisplay(nullptr);
    if (x11 == nullptr) return false;
    const Atom atom = XInternAtom(x11, "_NET_WORKAREA", False);
    long area[4] = {x, y, width, height};
    XChangeProperty(x11, DefaultRootWindow(x11), atom, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(area), 4);
    XCloseDisplay(x11);
    return true;
}

bool put_pointer(int x, int y) {
    Display* x11 = XOpenDisplay(nullptr);
    if (x11 == nullptr) return false;
    XWarpPointer(x11, None, DefaultRootWindow(x11), 0, 0, 0, 0, x, y);
    XCloseDisplay(x11);
    return true;
}

}  // namespace velmir::test
