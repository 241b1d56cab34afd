#!/usr/bin/python3
# A stand-in for the system's service manager on a private bus: it answers the properties of the
# engine's unit from a file the test rewrites ("<LoadState> <ActiveState>"). It knows no other unit.
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

UNIT_PATH = '/org/freedesktop/systemd1/unit/velmir_2dengine_2eservice'
UNIT_INTERFACE = 'org.freedesktop.systemd1.Unit'


class Unit(dbus.service.Object):
    def __init__(self, bus, state_file):
        super().__init__(bus, UNIT_PATH)
        self.state_file = state_file

    @dbus.service.method('org.freedesktop.DBus.Properties', in_signature='ss', out_signature='v')
    def Get(self, interface, name):
        if interface != UNIT_INTERFACE:
            raise dbus.exceptions.DBusException(
                'no such interface', name='org.freedesktop.DBus.Error.UnknownInterface')
        with open(self.state_file, encoding='utf-8') as state:
            load_state, active_state = state.read().split()
        values = {'LoadState': load_state, 'ActiveState': active_state}
        if name not in values:
            raise dbus.exceptions.DBusException(
                'no such property', name='org.freedesktop.DBus.Error.UnknownProperty')
        return dbus.String(values[name], variant_level=1)


def main():
    address, state_file = sys.argv[1], sys.argv[2]
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(address)
    name = dbus.service.BusName('org.freedesktop.systemd1', bus)
    unit = Unit(bus, state_file)
    print('ready', flush=True)
    GLib.MainLoop().run()
    del name, unit


main()
