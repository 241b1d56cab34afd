"""A small window that offers addresses to drag, as a file manager offers the files it drags: a
"text/uri-list" of the addresses given, and their text as plain text.

Usage: drag_source.py --x X --y Y URI...

Once the window is on screen the first line out is {"ready": true, "x": ..., "y": ..., "width":
..., "height": ...}: the draggable area's place on screen. Each finished drag adds one line,
{"dropped": true|false}: whether the target took it.
"""

import argparse
import json
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402


def send(message):
    sys.stdout.write(json.dumps(message) + "\n")
    sys.stdout.flush()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--x", type=int, default=40)
    parser.add_argument("--y", type=int, default=40)
    parser.add_argument("uris", nargs="+")
    args = parser.parse_args()

    window = Gtk.Window(title="Velmir drag source")
    window.set_default_size(160, 100)
    window.move(args.x, args.y)
    area = Gtk.EventBox()
    area.add(Gtk.Label(label="Drag me"))
    window.add(area)

    targets = Gtk.TargetList.new([])
    targets.add_uri_targets(0)
    targets.add_text_targets(1)
    area.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
    area.drag_source_set_target_list(targets)

    def on_get(_widget, _context, data, info, _time):
        if info == 0:
            data.set_uris(args.uris)
        else:
            data.set_text("\n".join(args.uris), -1)

    # A drag the target never accepted is cancelled without a drop, and the toolkit's drop result
    # stays "succeeded" then: only drag-failed tells.
    failed = []

    def on_failed(_widget, _context, _result):
        failed.append(True)
        return False

    def on_end(_widget, context):
        # Without a reply from the target the drag counts as refused.
        send({"dropped": not failed and Gdk.drag_drop_succeeded(context)})
        failed.clear()

    area.connect("drag-data-get", on_get)
    area.connect("drag-failed", on_failed)
    area.connect("drag-end", on_end)
    window.connect("destroy", Gtk.main_quit)

    def report():
        allocation = area.get_allocation()
        gdk_window = area.get_window()
        if gdk_window is None or not window.get_mapped():
            return True
        _, x, y = gdk_window.get_origin()
        send({"ready": True, "x": x + allocation.x, "y": y + allocation.y,
              "width": allocation.width, "height": allocation.height})
        return False

    window.show_all()
    GLib.timeout_add(100, report)

    def on_stdin(_source, _condition):
        line = sys.stdin.readline()
        if line == "":
            Gtk.main_quit()
            return False
        return True

    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_stdin)
    Gtk.main()


if __name__ == "__main__":
    main()
