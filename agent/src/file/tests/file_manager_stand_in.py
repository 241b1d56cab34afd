"""A file manager on the session bus for the tests: owns org.freedesktop.FileManager1, writes the
URIs of each ShowItems call to the file named first on its command line, one a line, and the
call's startup id, one a line, to the file named second when there is one; says "ready" on
standard output once it owns the name. Started by the bus itself, it speaks on the bus that
started it."""
import os
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.FileManager1"


class FileManager(dbus.service.Object):
    def __init__(self, bus, record, startup_ids):
        super().__init__(bus, "/org/freedesktop/FileManager1")
        self.record = record
        self.startup_ids = startup_ids

    @dbus.service.method(NAME, in_signature="ass", out_signature="")
    def ShowItems(self, uris, startup_id):
        # The id first: a test that sees the URIs may read it at once.
        if self.startup_ids is not None:
            with open(self.startup_ids, "a", encoding="utf-8") as out:
                out.write(startup_id + "\n")
        with open(self.record, "a", encoding="utf-8") as out:
            for uri in uris:
                out.write(uri + "\n")


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.StarterBus() if "DBUS_STARTER_ADDRESS" in os.environ else dbus.SessionBus()
    name = dbus.service.BusName(NAME, bus)
    manager = FileManager(bus, sys.argv[1], sys.argv[2] if len(sys.argv) > 2 else None)
    print("ready", flush=True)
    GLib.MainLoop().run()
    del name, manager


main()
