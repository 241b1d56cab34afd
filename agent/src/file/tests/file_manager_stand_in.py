"""A file manager on the session bus for the tests: owns org.freedesktop.FileManager1, writes the
URIs of each ShowItems call to the file named first on its command line, one a line, and says
"ready" on standard output once it owns the name. Started by the bus itself, it speaks on the bus
that started it."""
import os
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.FileManager1"


class FileManager(dbus.service.Object):
    def __init__(self, bus, record):
        super().__init__(bus, "/org/freedesktop/FileManager1")
        self.record = record

    @dbus.service.method(NAME, in_signature="ass", out_signature="")
    def ShowItems(self, uris, startup_id):
        with open(self.record, "a", encoding="utf-8") as out:
            for uri in uris:
                out.write(uri + "\n")


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.StarterBus() if "DBUS_STARTER_ADDRESS" in os.environ else dbus.SessionBus()
    name = dbus.service.BusName(NAME, bus)
    manager = FileManager(bus, sys.argv[1])
    print("ready", flush=True)
    GLib.MainLoop().run()
    del name, manager


main()
