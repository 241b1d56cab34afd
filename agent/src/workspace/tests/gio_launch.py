# Reads one verb file as the desktop's own library reads it and starts it on one file:
#   gio_launch.py <desktop file> <file to open>
# Prints {"label": the action's name, "exec_same": whether the action starts what the entry
# does}; the program then runs as the library starts it.
import json
import sys

import gi

gi.require_version("Gio", "2.0")
gi.require_version("GLib", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

path, chosen = sys.argv[1], sys.argv[2]
info = Gio.DesktopAppInfo.new_from_filename(path)
if info is None:
    print(json.dumps({"error": "not a desktop entry"}))
    sys.exit(1)
keys = GLib.KeyFile()
keys.load_from_file(path, GLib.KeyFileFlags.NONE)
same = keys.get_string("Desktop Action encrypt", "Exec") == keys.get_string("Desktop Entry", "Exec")
print(json.dumps({"label": info.get_action_name("encrypt"), "exec_same": same,
                  "actions": info.list_actions()}))
sys.stdout.flush()
if not info.launch([Gio.File.new_for_path(chosen)], None):
    sys.exit(2)
