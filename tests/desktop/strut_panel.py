"""A panel along the bottom of the screen, as a desktop's task bar is: a dock window that reserves
its strip (_NET_WM_STRUT_PARTIAL), so the window manager's work area leaves it out. Prints one line
once it is on screen, then stays until it is stopped.

Usage: strut_panel.py HEIGHT
"""

import subprocess
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import Gdk, GdkX11, GLib, Gtk  # noqa: E402, F401


def main():
    height = int(sys.argv[1])
    screen = Gdk.Screen.get_default()
    width, screen_height = screen.get_width(), screen.get_height()
    panel = Gtk.Window(title="Velmir test panel")
    panel.set_type_hint(Gdk.WindowTypeHint.DOCK)
    panel.set_decorated(False)
    panel.set_default_size(width, height)
    panel.move(0, screen_height - height)
    panel.realize()
    xid = str(panel.get_window().get_xid())
    # left, right, top, bottom, then the start and end of each strip.
    strut = [0, 0, 0, height, 0, 0, 0, 0, 0, 0, 0, width - 1]
    for name, values in (("_NET_WM_STRUT_PARTIAL", strut), ("_NET_WM_STRUT", strut[:4])):
        subprocess.run(["xprop", "-id", xid, "-f", name, "32c", "-set", name,
                        ",".join(str(v) for v in values)], check=True)

    def announce(*_):
        sys.stdout.write("ready\n")
        sys.stdout.flush()
        return False

    panel.connect("map-event", lambda *_: GLib.timeout_add(100, announce))
    panel.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
