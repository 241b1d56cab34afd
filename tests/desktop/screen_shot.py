"""Saves the whole screen of $DISPLAY as a PNG: what a person sees, menus and all; or, given a
rectangle, that part of the screen (a window as it shows, whatever the window itself holds).

Usage: screen_shot.py PATH [X Y WIDTH HEIGHT]
"""

import sys

import gi

gi.require_version("Gdk", "3.0")
from gi.repository import Gdk  # noqa: E402


def main():
    root = Gdk.get_default_root_window()
    if len(sys.argv) == 6:
        x, y, width, height = (int(value) for value in sys.argv[2:6])
    else:
        x, y, width, height = 0, 0, root.get_width(), root.get_height()
    picture = Gdk.pixbuf_get_from_window(root, x, y, width, height)
    if picture is None:
        sys.exit(1)
    picture.savev(sys.argv[1], "png", [], [])


if __name__ == "__main__":
    main()
