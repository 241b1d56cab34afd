"""A file manager on the session bus for the tests: owns org.freedesktop.FileManager1, writes the
URIs of each ShowItems call to the file named first on its command line, one a line, and the
call's startup id, one a line, to the file named second when there is one; says "ready" on
standard output once it owns the name. Started by the bus itself, it speaks on the bus that
started it.

With --window it is a file manager already running with a window open ("Files"): each ShowItems
opens a window of its own, "Folder <name>" for the first item's folder, carrying the call's
startup id, as a running file manager does. It says "ready" once its first window is on screen
too.
"""
import os
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.FileManager1"


class FileManager(dbus.service.Object):
    def __init__(self, bus, record, startup_ids, with_windows):
        super().__init__(bus, "/org/freedesktop/FileManager1")
        self.record = record
        self.startup_ids = startup_ids
        self.with_windows = with_windows
        self.windows = []

    @dbus.service.method(NAME, in_signature="ass", out_signature="")
    def ShowItems(self, uris, startup_id):
        # The id first: a test that sees the URIs may read it at once.
        if self.startup_ids is not None:
            with open(self.startup_ids, "a", encoding="utf-8") as out:
                out.write(startup_id + "\n")
        with open(self.record, "a", encoding="utf-8") as out:
            for uri in uris:
                out.write(uri + "\n")
        if self.with_windows and uris:
            # After the answer, as a file manager reads the folder before its window shows.
            GLib.idle_add(self.open_window, str(uris[0]), str(startup_id))

    def open_window(self, uri, startup_id):
        from gi.repository import Gtk

        folder = os.path.basename(os.path.dirname(GLib.filename_from_uri(uri)[0]))
        window = Gtk.Window(title="Folder " + folder)
        window.set_default_size(900, 700)
        # Realized first, so that the id goes on the window as it is mapped (_NET_STARTUP_ID),
        # with its time as the window's user time.
        window.realize()
        if startup_id:
            window.set_startup_id(startup_id)
        # Shown once, asking for the focus only as its window is mapped.
        window.show_all()
        self.windows.append(window)
        return GLib.SOURCE_REMOVE


def main():
    with_windows = "--window" in sys.argv[1:]
    arguments = [a for a in sys.argv[1:] if a != "--window"]
    DBusGMainLoop(set_as_default=True)
    bus = dbus.StarterBus() if "DBUS_STARTER_ADDRESS" in os.environ else dbus.SessionBus()
    name = dbus.service.BusName(NAME, bus)
    manager = FileManager(bus, arguments[0], arguments[1] if len(arguments) > 1 else None,
                          with_windows)
    if with_windows:
        # Only then: the bus starts it where no display may be.
        import gi

        gi.require_version("Gtk", "3.0")
        from gi.repository import Gtk

        home = Gtk.Window(title="Files")
        home.set_default_size(500, 300)
        home.move(40, 40)
        home.connect("map-event", lambda *_: print("ready", flush=True) or False)
        home.show_all()
        manager.windows.append(home)
    else:
        print("ready", flush=True)
    GLib.MainLoop().run()
    del name, manager


main()
