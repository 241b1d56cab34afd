# Reads one file-manager entry as its file manager reads it and starts it on one chosen file:
#   file_manager_entry.py service-menu <file.desktop> <chosen file's URL>
#   file_manager_entry.py nemo-action <file.nemo_action> <chosen file>
# Prints what the menu shows and how the entry is declared as one JSON line, then starts the
# program as the file manager would, without waiting for it.
#
# A service menu is a key file whose action's Exec line follows the desktop-entry rules: split
# into arguments (blanks between them, double quotes around one, a backslash before the four
# characters special in quotes), then each field code replaced as Dolphin 22.12 replaces it: "%u"
# and "%f" by a local file's path as that file manager holds it, as text, with a replacement
# character for each byte that is not UTF-8 (its URL is not handed over; a drag from it loses the
# bytes the same way), "%u" by the URL as given for a place that is no local file; "%%" by "%".
# A Nemo action's Exec line
# has its tokens replaced ("%U": the selection's URIs, each in the quotes its Quote key names) and
# is then split into words as GLib splits a shell's command line.
import json
import sys

import gi

gi.require_version("Gio", "2.0")
gi.require_version("GLib", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

kind, path, chosen = sys.argv[1], sys.argv[2], sys.argv[3]


def exec_arguments(line):
    """The arguments of a desktop entry's Exec line, field codes not yet replaced."""
    arguments, argument, quoted, started = [], "", False, False
    i = 0
    while i < len(line):
        c = line[i]
        if quoted:
            if c == "\\" and i + 1 < len(line) and line[i + 1] in '"`$\\':
                argument += line[i + 1]
                i += 1
            elif c == '"':
                quoted = False
            else:
                argument += c
        elif c == '"':
            quoted = started = True
        elif c == " ":
            if started:
                arguments.append(argument)
            argument, started = "", False
        else:
            argument += c
            started = True
        i += 1
    if quoted:
        raise ValueError("an unclosed quote")
    if started:
        arguments.append(argument)
    return arguments


def path_as_text(url):
    """A local file's path as the file manager holds it: its bytes read as UTF-8, each byte that
    is not replaced by U+FFFD."""
    path = GLib.filename_from_uri(url)[0]
    return path.encode("utf-8", "surrogateescape").decode("utf-8", "replace")


def field_codes_replaced(argument, url):
    if argument == "%u":
        return path_as_text(url) if url.lower().startswith("file:") else url
    if argument == "%f":
        return path_as_text(url)
    out, i = "", 0
    while i < len(argument):
        if argument[i] == "%" and argument[i + 1:i + 2] == "%":
            out += "%"
            i += 2
        elif argument[i] == "%":
            raise ValueError("a field code inside an argument: " + argument)
        else:
            out += argument[i]
            i += 1
    return out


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
    argv = [field_codes_replaced(argument, chosen)
            for argument in exec_arguments(keys.get_string(action, "Exec"))]
    GLib.spawn_async(argv, flags=GLib.SpawnFlags.DEFAULT)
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
