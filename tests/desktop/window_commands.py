"""What the test windows (test_window.py, served_window.py) share: their start, the line
{"ready": true, "xid": ..., "pid": ...} once the window is on screen, and JSON-line commands on
standard input, each answered by one JSON line on standard output. Two commands are the same for
every window:
  keys   answers {"keys"}: the presses of keys other than modifiers since the last "keys", as
         "ctrl+alt+e" and the like
  quit   answers and ends"""

import argparse
import json
import os
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("GdkX11", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GdkX11, GLib, Gtk  # noqa: E402, F401

MODIFIER_KEYS = {"Control_L", "Control_R", "Alt_L", "Alt_R", "Meta_L", "Meta_R", "Shift_L",
                 "Shift_R", "Super_L", "Super_R", "Num_Lock", "Caps_Lock", "ISO_Level3_Shift"}


def send(message):
    sys.stdout.write(json.dumps(message) + "\n")
    sys.stdout.flush()


def key_press_name(event):
    """The press as "ctrl+alt+e" and the like; None for a modifier key alone."""
    if (Gdk.keyval_name(event.keyval) or "") in MODIFIER_KEYS:
        return None
    names = []
    if event.state & Gdk.ModifierType.CONTROL_MASK:
        names.append("ctrl")
    if event.state & Gdk.ModifierType.MOD1_MASK:
        names.append("alt")
    if event.state & Gdk.ModifierType.SHIFT_MASK:
        names.append("shift")
    names.append(Gdk.keyval_name(event.keyval) or str(event.keyval))
    return "+".join(names)


def serve(window, run, key_widgets):
    """Announces `window` once it is on screen, notes the key presses `key_widgets` see, and passes
    every command but "keys" and "quit" to run(command) on the main loop, which ends with the
    input."""
    keys = []
    pending = [b""]

    def on_mapped(*_):
        send({"ready": True, "xid": window.get_window().get_xid(), "pid": os.getpid()})
        return False

    def on_key(_widget, event):
        name = key_press_name(event)
        if name is not None:
            keys.append(name)
        return False

    def on_input(fd, _condition):
        data = os.read(fd, 65536)
        if not data:
            Gtk.main_quit()
            return False
        pending[0] += data
        while b"\n" in pending[0]:
            line, pending[0] = pending[0].split(b"\n", 1)
            try:
                command = json.loads(line)
                if command["cmd"] == "keys":
                    send({"keys": list(keys)})
                    keys.clear()
                elif command["cmd"] == "quit":
                    send({"ok": True})
                    Gtk.main_quit()
                else:
                    run(command)
            except Exception as error:  # the test reads the failure instead of hanging
                send({"error": repr(error)})
        return True

    window.connect("map-event", on_mapped)
    for widget in key_widgets:
        widget.connect("key-press-event", on_key)
    GLib.unix_fd_add_full(GLib.PRIORITY_DEFAULT, 0, GLib.IOCondition.IN | GLib.IOCondition.HUP,
                          on_input)


def run_window(make_window, title):
    """Puts up make_window(title, x, y) with the --title, --x and --y given, on X11, and runs the
    main loop."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--title", default=title)
    parser.add_argument("--x", type=int, default=100)
    parser.add_argument("--y", type=int, default=100)
    arguments = parser.parse_args()
    Gdk.set_allowed_backends("x11")
    make_window(arguments.title, arguments.x, arguments.y)
    Gtk.main()
