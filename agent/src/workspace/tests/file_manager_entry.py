# Reads one file-manager entry as its file manager reads it and starts it on one chosen file:
#   file_manager_entry.py service-menu <file.desktop> <chosen file>
#   file_manager_entry.py nemo-action <file.nemo_action> <chosen file>
# Prints what the menu shows and how the entry is declared as one JSON line, then starts the
# program as the file manager would, without waiting for it.
#
# A service menu is a key file whose action's Exec line follows the desktop-entry rules: GLib's
# own reading of such a line starts it. A Nemo action's Exec line has its tokens replaced ("%U":
# the selection's URIs, each in the quotes its Quote key names) and is then split into words as
# GLib splits a shell's command line.
import json
import sys

import gi

gi.require_version("Gio", "2.0")
gi.require_version("GLib", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

kind, path, chosen = sys.argv[1], sys.argv[2], sys.argv[3]


def value(keys, group, key):
    """The key's string, or None when the group has no such key."""
    try:
        return keys.get_string(group, key)
    except GLib.Error:
        return None


keys = GLib.KeyFile()
try:
    keys.load_from_file(path, GLib.KeyFileFlags.NONE)
except GLib.Error as error:
    print(json.dumps({"error": error.message}))
    sys.exit(1)

if kind == "service-menu":
    entry = "Desktop Entry"
    action = "Desktop Action encrypt"
    print(json.dumps({
        "type": keys.get_string(entry, "Type"),
        "mime": keys.get_string_list(entry, "MimeType"),
        "actions": keys.get_string_list(entry, "Actions"),
        "label": keys.get_string(action, "Name"),
        "max_urls": value(keys, entry, "X-KDE-MaxNumberOfUrls"),
        "has_exec": value(keys, entry, "Exec") is not None,
    }))
    sys.stdout.flush()
    # The action's Exec line as an application's, for GLib to start.
    run = GLib.KeyFile()
    run.set_string("Desktop Entry", "Type", "Application")
    run.set_string("Desktop Entry", "Name", "action")
    run.set_string("Desktop Entry", "Exec", keys.get_string(action, "Exec"))
    info = Gio.DesktopAppInfo.new_from_keyfile(run)
    if info is None or not info.launch([Gio.File.new_for_path(chosen)], None):
        sys.exit(2)
elif kind == "nemo-action":
    group = "Nemo Action"
    print(json.dumps({
        "name": keys.get_string(group, "Name"),
        "selection": keys.get_string(group, "Selection"),
        "extensions": keys.get_string_list(group, "Extensions"),
    }))
    sys.stdout.flush()
    quotes = {"single": "'", "double": '"', "backtick": "`"}
    quote = quotes.get(value(keys, group, "Quote") or "", "")
    uri = Gio.File.new_for_path(chosen).get_uri()
    line = keys.get_string(group, "Exec").replace("%U", quote + uri + quote, 1)
    ok, argv = GLib.shell_parse_argv(line)
    GLib.spawn_async(argv, flags=GLib.SpawnFlags.DEFAULT)
else:
    sys.exit(3)
