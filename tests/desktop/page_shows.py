"""Waits until a program's window shows an element of its page: the page tells assistive
technology on the accessibility bus that the element shows and where, and the screen shows it
drawn there, however long the page's start and its first paint took. The accessibility bus must
run with accessibility switched on, as on the test desktop and on the desktop demo's own display.

Usage: page_shows.py PID ROLE NAME [SECONDS]

ROLE is a role as the accessibility bus names it ("push button", "entry", "heading"). Prints
"shown" and exits 0 once an element of that role and accessible name shows in a window of the
program with that process id and its place on the screen is no longer of one colour (a page laid
out but not yet painted leaves it blank); exits 1 when that did not happen within SECONDS (default
60).
"""

import sys
import time

import gi

gi.require_version("Atspi", "2.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Atspi, Gdk, GLib  # noqa: E402

# Bounds of one look through a tree that a page may be changing meanwhile.
MAX_DEPTH = 64
MAX_NODES = 20000
LOOK_EVERY = 0.25


def drawn(element):
    """Whether the screen shows more than one colour where the element says it lies."""
    place = element.get_extents(Atspi.CoordType.SCREEN)
    if place.width <= 0 or place.height <= 0:
        return False
    picture = Gdk.pixbuf_get_from_window(Gdk.get_default_root_window(), place.x, place.y,
                                         place.width, place.height)
    if picture is None:
        return False
    pixels = picture.get_pixels()
    step = picture.get_n_channels()
    stride = picture.get_rowstride()
    first = pixels[0:3]
    for row in range(picture.get_height()):
        start = row * stride
        for at in range(start, start + picture.get_width() * step, step):
            if pixels[at:at + 3] != first:
                return True
    return False


def shows(node, role, name, budget):
    """Whether the element or one below it is of that role and name, showing, and drawn."""
    stack = [(node, 0)]
    while stack and budget[0] > 0:
        current, depth = stack.pop()
        budget[0] -= 1
        try:
            if (current.get_role_name() == role and current.get_name() == name
                    and current.get_state_set().contains(Atspi.StateType.SHOWING)):
                return drawn(current)
            if depth < MAX_DEPTH:
                for index in range(current.get_child_count()):
                    child = current.get_child_at_index(index)
                    if child is not None:
                        stack.append((child, depth + 1))
        except GLib.Error:
            # An element that went away while it was looked at: the next look sees the new page.
            continue
    return False


def program_shows(pid, role, name):
    desktop = Atspi.get_desktop(0)
    for index in range(desktop.get_child_count()):
        application = desktop.get_child_at_index(index)
        try:
            if application is None or application.get_process_id() != pid:
                continue
        except GLib.Error:
            continue
        if shows(application, role, name, [MAX_NODES]):
            return True
    return False


def main():
    if len(sys.argv) not in (4, 5):
        sys.stderr.write(__doc__)
        sys.exit(2)
    pid = int(sys.argv[1])
    role, name = sys.argv[2], sys.argv[3]
    limit = time.monotonic() + (float(sys.argv[4]) if len(sys.argv) == 5 else 60.0)
    while time.monotonic() < limit:
        if program_shows(pid, role, name):
            print("shown", flush=True)
            return
        time.sleep(LOOK_EVERY)
    sys.exit(1)


if __name__ == "__main__":
    main()
