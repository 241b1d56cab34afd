"""A window for desktop tests: an entry, a text view, a password entry, and a document (a text view
holding a button, "inner", among its text), driven by JSON lines on standard input, each answered
by one JSON line on standard output.

Commands ({"cmd": ..., "widget": "entry" | "view" | "password" | "doc" | "inner", ...}):
  set     {text}         replaces the widget's text
  select  {start, end}   selects characters start..end (character offsets)
  focus                  gives the widget the keyboard focus inside the window
                         (these three answer once the window has drawn the change, so that what
                         asks the window afterwards where its characters are gets the laid-out
                         answer)
  text                   answers {"text"}
  await_change {text, seconds}
                         ("entry" or "view") answers {"text"} once the widget's text is no longer
                         `text`, or after `seconds` with the text as it is then
  rect                   answers the widget's place on screen {"x", "y", "width", "height"}
  keys                   answers {"keys"}: the presses of keys other than modifiers since the
                         last "keys", as "ctrl+alt+e" and the like
  role    {role}         gives the widget's accessible object the role "password" (a password
                         text) or back its own ("own"), as a program that draws its own password
                         field says what it is
  report_focus           has the widget's accessible object report that it took the focus, the
                         window's own focus untouched, as a web page's element pressed in a
                         window that takes no focus does
  hang    {seconds}      answers, then blocks the window's main loop that long
  quit                   answers and ends
Once the window is on screen the first line out is {"ready": true, "xid": ..., "pid": ...}.
"""

import time

import gi

gi.require_version("Atk", "1.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Atk, GLib, Gtk  # noqa: E402

from window_commands import run_window, send, serve  # noqa: E402


class TestWindow:
    def __init__(self, title, x, y):
        self.window = Gtk.Window(title=title)
        self.window.set_default_size(640, 420)
        self.window.move(x, y)
        box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=8, margin=12)
        self.entry = Gtk.Entry()
        self.view = Gtk.TextView()
        self.view.set_wrap_mode(Gtk.WrapMode.WORD_CHAR)
        self.password = Gtk.Entry()
        self.password.set_visibility(False)
        # A focusable element without text of its own, inside an element with text.
        self.doc = Gtk.TextView()
        self.doc.set_editable(False)
        doc_buffer = self.doc.get_buffer()
        doc_buffer.set_text("Text around a button: ")
        self.inner = Gtk.Button(label="inner")
        self.doc.add_child_at_anchor(self.inner,
                                     doc_buffer.create_child_anchor(doc_buffer.get_end_iter()))
        for name, widget in (("entry", self.entry), ("view", self.view),
                             ("password", self.password), ("doc", self.doc),
                             ("inner", self.inner)):
            widget.get_accessible().set_name(name)
        scroll = Gtk.ScrolledWindow()
        scroll.set_min_content_height(160)
        scroll.add(self.view)
        box.pack_start(self.entry, False, False, 0)
        box.pack_start(scroll, True, True, 0)
        box.pack_start(self.password, False, False, 0)
        box.pack_start(self.doc, False, False, 0)
        self.window.add(box)
        self.window.connect("destroy", Gtk.main_quit)
        serve(self.window, self.run,
              (self.entry, self.view, self.password, self.doc, self.inner))
        self.window.show_all()
        self.watch = None
        self.own_roles = {}
        for name in ("entry", "view"):
            self.text_holder(self.widget(name)).connect("changed", self.on_changed, name)

    def widget(self, name):
        return {"entry": self.entry, "view": self.view, "password": self.password,
                "doc": self.doc, "inner": self.inner}[name]

    @staticmethod
    def text_holder(widget):
        return widget.get_buffer() if isinstance(widget, Gtk.TextView) else widget

    def text_of(self, widget):
        if isinstance(widget, Gtk.TextView):
            buffer = widget.get_buffer()
            return buffer.get_text(buffer.get_start_iter(), buffer.get_end_iter(), True)
        return widget.get_text()

    def on_changed(self, _holder, name):
        # A paste over a selection deletes, then inserts: the text is looked at once the event
        # that changed it is over, never in between.
        if self.watch is not None and self.watch["widget"] == name:
            GLib.idle_add(self.check_watch, priority=GLib.PRIORITY_DEFAULT)

    def check_watch(self, timed_out=False):
        watch = self.watch
        if watch is None:
            return False
        text = self.text_of(self.widget(watch["widget"]))
        if text != watch["text"] or timed_out:
            if not timed_out:
                GLib.source_remove(watch["timer"])
            self.watch = None
            send({"text": text})
        return False

    def answer_when_drawn(self, message):
        # Toolkit widgets lay out a change in idle time and on the next frame: until then the
        # accessibility bus can be told where characters were before it. A window that draws no
        # frame within a second (none is queued while it is hidden) is answered all the same.
        clock = self.window.get_frame_clock()
        if clock is None:
            send(message)
            return
        pending = {}

        def answer(_clock=None, from_timer=False):
            if "handler" not in pending:
                return False
            clock.disconnect(pending.pop("handler"))
            timer = pending.pop("timer")
            if not from_timer:
                GLib.source_remove(timer)
            send(message)
            return False

        pending["handler"] = clock.connect("after-paint", answer)
        pending["timer"] = GLib.timeout_add(1000, lambda: answer(from_timer=True))
        self.window.queue_draw()

    def run(self, command):
        cmd = command["cmd"]
        widget = self.widget(command["widget"]) if "widget" in command else None
        if cmd == "set":
            if widget is self.view:
                widget.get_buffer().set_text(command["text"])
            else:
                widget.set_text(command["text"])
            self.answer_when_drawn({"ok": True})
        elif cmd == "select":
            start, end = command["start"], command["end"]
            if isinstance(widget, Gtk.TextView):
                buffer = widget.get_buffer()
                buffer.select_range(buffer.get_iter_at_offset(start),
                                    buffer.get_iter_at_offset(end))
            else:
                widget.select_region(start, end)
            self.answer_when_drawn({"ok": True})
        elif cmd == "focus":
            widget.grab_focus()
            self.answer_when_drawn({"ok": True})
        elif cmd == "text":
            send({"text": self.text_of(widget)})
        elif cmd == "await_change":
            timer = GLib.timeout_add(int(command["seconds"] * 1000), self.check_watch, True)
            self.watch = {"widget": command["widget"], "text": command["text"], "timer": timer}
            self.check_watch()
        elif cmd == "rect":
            allocation = widget.get_allocation()
            x, y = widget.translate_coordinates(self.window, 0, 0)
            _, origin_x, origin_y = self.window.get_window().get_origin()
            send({"x": origin_x + x, "y": origin_y + y,
                  "width": allocation.width, "height": allocation.height})
        elif cmd == "role":
            accessible = widget.get_accessible()
            own = self.own_roles.setdefault(command["widget"], accessible.get_role())
            accessible.set_role(Atk.Role.PASSWORD_TEXT if command["role"] == "password" else own)
            send({"ok": True})
        elif cmd == "report_focus":
            widget.get_accessible().notify_state_change(Atk.StateType.FOCUSED, True)
            send({"ok": True})
        elif cmd == "hang":
            send({"ok": True})
            time.sleep(command["seconds"])
        else:
            send({"error": "unknown command " + cmd})


if __name__ == "__main__":
    run_window(TestWindow, "Velmir test window")
