"""Saves the whole screen of $DISPLAY as a PNG: what a person sees, menus and all.

Usage: screen_shot.py PATH
"""

import sys

import gi

gi.require_version("Gdk", "3.0")
from gi.repository import Gdk  # noqa: E402


def main():
    root = Gdk.get_default_root_window()
    picture = Gdk.pixbuf_get_from_window(root, 0, 0, root.get_width(), root.get_height())
    if picture is None:
        sys.exit(1)
    picture.savev(sys.argv[1], "png", [], [])


if __name__ == "__main__":
    main()
