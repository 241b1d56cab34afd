"""A window whose accessible elements this script serves itself on the accessibility bus, with no
toolkit bridge, so that a test decides how two questions are answered: what an element is
(GetRole), and which element has the focus (the program's GetMatches). Each is answered at once,
with a D-Bus error, or only after the caller has given up, as a program on a loaded bus does.
Everything else (text, selection, where characters are, parents) is answered at once. It speaks
the protocol of test_window.py on standard input and output.

Elements ({"widget": ...}), each with text of its own except "inner" and "program":
  entry     an entry                          (parent: the window)
  password  a password entry                  (parent: the window)
  doc       a document text                   (parent: the window)
  inner     a button inside the document      (parent: doc)
  program   the application, on the desktop   (the window's parent)

Commands (one JSON line in, one JSON line out):
  set     {widget, text}        replaces the element's text (and drops its selection)
  select  {widget, start, end}  selects characters start..end (character offsets)
  focus   {widget}              reports that the element took the keyboard focus
  text    {widget}              answers {"text"}
  answer  {widget, question, how}
                                how the element answers from now on: question "role" (any
                                element) or "focus" ("program" only); how "at once", "error" or
                                "late" (3 s after it was asked)
  calls   {widget}              answers {"role": n, "text": n, "focus": n}: the GetRole calls the
                                element had, the calls that read its text or selection, and the
                                questions for the focus
  keys                          answers {"keys"}: key presses the window saw since the last
                                "keys", as "ctrl+c" and the like
  quit                          answers and ends
Once the window is on screen the first line out is {"ready": true, "xid": ..., "pid": ...}.
"""

import os

# The toolkit's own bridge would serve the window's widgets beside the elements served here.
os.environ["NO_AT_BRIDGE"] = "1"

import gi  # noqa: E402

gi.require_version("Gtk", "3.0")
from gi.repository import Gio, GLib, Gtk  # noqa: E402

from window_commands import run_window, send, serve  # noqa: E402


ROOT = "/org/a11y/atspi/accessible/root"
NULL_PATH = "/org/a11y/atspi/null"
REGISTRY = "org.a11y.atspi.Registry"
LATE_MS = 3000

# Roles and states as the accessibility bus numbers them.
ROLE_APPLICATION = 75
ROLE_FRAME = 23
ROLE_ENTRY = 79
ROLE_PASSWORD_TEXT = 40
ROLE_DOCUMENT_TEXT = 94
ROLE_PUSH_BUTTON = 43
STATE_FOCUSABLE = 11
STATE_FOCUSED = 12

INTERFACES_XML = """
<node>
  <interface name="org.a11y.atspi.Accessible">
    <property name="Name" type="s" access="read"/>
    <property name="Description" type="s" access="read"/>
    <property name="Parent" type="(so)" access="read"/>
    <property name="ChildCount" type="i" access="read"/>
    <property name="Locale" type="s" access="read"/>
    <property name="AccessibleId" type="s" access="read"/>
    <method name="GetChildAtIndex"><arg direction="in" type="i"/>
      <arg direction="out" type="(so)"/></method>
    <method name="GetChildren"><arg direction="out" type="a(so)"/></method>
    <method name="GetIndexInParent"><arg direction="out" type="i"/></method>
    <method name="GetRelationSet"><arg direction="out" type="a(ua(so))"/></method>
    <method name="GetRole"><arg direction="out" type="u"/></method>
    <method name="GetRoleName"><arg direction="out" type="s"/></method>
    <method name="GetLocalizedRoleName"><arg direction="out" type="s"/></method>
    <method name="GetState"><arg direction="out" type="au"/></method>
    <method name="GetAttributes"><arg direction="out" type="a{ss}"/></method>
    <method name="GetApplication"><arg direction="out" type="(so)"/></method>
    <method name="GetInterfaces"><arg direction="out" type="as"/></method>
  </interface>
  <interface name="org.a11y.atspi.Application">
    <property name="ToolkitName" type="s" access="read"/>
    <property name="Version" type="s" access="read"/>
    <property name="AtspiVersion" type="s" access="read"/>
    <property name="Id" type="i" access="readwrite"/>
    <method name="GetLocale"><arg direction="in" type="u"/>
      <arg direction="out" type="s"/></method>
  </interface>
  <interface name="org.a11y.atspi.Collection">
    <method name="GetMatches"><arg direction="in" type="(aiia{ss}iaiiasib)"/>
      <arg direction="in" type="u"/><arg direction="in" type="i"/>
      <arg direction="in" type="b"/><arg direction="out" type="a(so)"/></method>
  </interface>
  <interface name="org.a11y.atspi.Cache">
    <method name="GetItems"><arg direction="out" type="a((so)(so)(so)iiassusau)"/></method>
  </interface>
  <interface name="org.a11y.atspi.Text">
    <property name="CharacterCount" type="i" access="read"/>
    <property name="CaretOffset" type="i" access="read"/>
    <method name="GetText"><arg direction="in" type="i"/><arg direction="in" type="i"/>
      <arg direction="out" type="s"/></method>
    <method name="GetNSelections"><arg direction="out" type="i"/></method>
    <method name="GetSelection"><arg direction="in" type="i"/>
      <arg direction="out" type="i"/><arg direction="out" type="i"/></method>
    <method name="GetCharacterExtents"><arg direction="in" type="i"/>
      <arg direction="in" type="u"/><arg direction="out" type="i"/>
      <arg direction="out" type="i"/><arg direction="out" type="i"/>
      <arg direction="out" type="i"/></method>
    <method name="GetRangeExtents"><arg direction="in" type="i"/><arg direction="in" type="i"/>
      <arg direction="in" type="u"/><arg direction="out" type="i"/>
      <arg direction="out" type="i"/><arg direction="out" type="i"/>
      <arg direction="out" type="i"/></method>
  </interface>
</node>
"""
NODE = Gio.DBusNodeInfo.new_for_xml(INTERFACES_XML)
ACCESSIBLE = NODE.lookup_interface("org.a11y.atspi.Accessible")
APPLICATION = NODE.lookup_interface("org.a11y.atspi.Application")
COLLECTION = NODE.lookup_interface("org.a11y.atspi.Collection")
CACHE = NODE.lookup_interface("org.a11y.atspi.Cache")
TEXT = NODE.lookup_interface("org.a11y.atspi.Text")


class Element:
    def __init__(self, name, path, role, parent, text=None):
        self.name = name
        self.path = path
        self.role = role
        self.parent = parent
        self.children = []
        self.text = text
        self.selection = (0, 0)
        self.answers = {"role": "at once", "focus": "at once"}
        self.calls = {"role": 0, "text": 0, "focus": 0}
        if parent is not None:
            parent.children.append(self)


class ServedWindow:
    def __init__(self, title, x, y):
        self.window = Gtk.Window(title=title)
        self.window.set_default_size(480, 300)
        self.window.move(x, y)
        self.window.set_can_focus(True)
        self.window.add(Gtk.Label(label="Elements served on the accessibility bus"))
        self.window.connect("destroy", Gtk.main_quit)
        self.focused = None

        self.bus = self.accessibility_bus()
        self.name = self.bus.get_unique_name()
        self.root = Element("program", ROOT, ROLE_APPLICATION, None)
        frame = Element("window", "/org/velmir/test/window", ROLE_FRAME, self.root)
        self.elements = {
            "entry": Element("entry", "/org/velmir/test/entry", ROLE_ENTRY, frame, ""),
            "password": Element("password", "/org/velmir/test/password", ROLE_PASSWORD_TEXT,
                                frame, ""),
            "doc": Element("doc", "/org/velmir/test/doc", ROLE_DOCUMENT_TEXT, frame,
                           "Text around a button: "),
        }
        self.elements["inner"] = Element("inner", "/org/velmir/test/inner", ROLE_PUSH_BUTTON,
                                         self.elements["doc"])
        self.elements["program"] = self.root
        self.by_path = {}
        for element in [frame, *self.elements.values()]:
            self.by_path[element.path] = element
            for interface in self.interfaces_of(element):
                self.bus.register_object(element.path, interface, self.on_call,
                                         self.on_property, None)
        # Nothing is cached on the callers' side: every question comes here.
        self.bus.register_object("/org/a11y/atspi/cache", CACHE,
                                 lambda *call: call[-1].return_value(GLib.Variant(
                                     "(a((so)(so)(so)iiassusau))", ([],))), None, None)
        # On the desktop, where a caller that missed the focus events looks for the focus.
        self.bus.call_sync(REGISTRY, ROOT, "org.a11y.atspi.Socket", "Embed",
                           GLib.Variant("((so))", ((self.name, ROOT),)), None,
                           Gio.DBusCallFlags.NONE, -1, None)
        serve(self.window, self.run, (self.window,))
        self.window.show_all()

    @staticmethod
    def accessibility_bus():
        session = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        address = session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                                     "GetAddress", None, GLib.VariantType("(s)"),
                                     Gio.DBusCallFlags.NONE, -1, None).unpack()[0]
        return Gio.DBusConnection.new_for_address_sync(
            address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
            | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)

    def interfaces_of(self, element):
        interfaces = [ACCESSIBLE]
        if element is self.root:
            interfaces += [APPLICATION, COLLECTION]
        if element.text is not None:
            interfaces.append(TEXT)
        return interfaces

    def reference(self, element):
        if element is None:
            return (REGISTRY, ROOT)
        return (self.name, element.path)

    # --- the bus ------------------------------------------------------------------------------

    def on_property(self, _bus, _sender, path, _interface, name):
        element = self.by_path[path]
        values = {
            "Name": GLib.Variant("s", element.name),
            "Description": GLib.Variant("s", ""),
            "Parent": GLib.Variant("(so)", self.reference(element.parent)),
            "ChildCount": GLib.Variant("i", len(element.children)),
            "Locale": GLib.Variant("s", "en_US.UTF-8"),
            "AccessibleId": GLib.Variant("s", element.name),
            "ToolkitName": GLib.Variant("s", "served"),
            "Version": GLib.Variant("s", "1"),
            "AtspiVersion": GLib.Variant("s", "2.1"),
            "Id": GLib.Variant("i", 0),
            "CharacterCount": GLib.Variant("i", len(element.text or "")),
            "CaretOffset": GLib.Variant("i", element.selection[1]),
        }
        return values.get(name)

    def on_call(self, _bus, _sender, path, interface, method, parameters, invocation):
        element = self.by_path[path]
        if interface == "org.a11y.atspi.Text":
            element.calls["text"] += 1
            self.answer_text(element, method, parameters.unpack(), invocation)
        elif method == "GetRole":
            self.answer(element, "role", GLib.Variant("(u)", (element.role,)), invocation)
        elif method == "GetMatches":
            focused = [self.reference(self.focused)] if self.focused is not None else []
            self.answer(element, "focus", GLib.Variant("(a(so))", (focused,)), invocation)
        else:
            invocation.return_value(self.accessible_answer(element, method, parameters.unpack()))

    @staticmethod
    def answer(element, question, answer, invocation):
        element.calls[question] += 1
        how = element.answers[question]
        if how == "error":
            invocation.return_dbus_error("org.freedesktop.DBus.Error.NoReply",
                                         "the program did not answer in time")
        elif how == "late":
            def late():
                invocation.return_value(answer)
                return False
            GLib.timeout_add(LATE_MS, late)
        else:
            invocation.return_value(answer)

    def accessible_answer(self, element, method, arguments):
        if method == "GetChildAtIndex":
            index = arguments[0]
            child = element.children[index] if 0 <= index < len(element.children) else None
            return GLib.Variant("((so))", ((self.name, child.path) if child else
                                           ("", NULL_PATH),))
        if method == "GetChildren":
            return GLib.Variant("(a(so))", ([self.reference(c) for c in element.children],))
        if method == "GetIndexInParent":
            siblings = element.parent.children if element.parent else []
            return GLib.Variant("(i)", (siblings.index(element) if element in siblings else -1,))
        if method == "GetRelationSet":
            return GLib.Variant("(a(ua(so)))", ([],))
        if method in ("GetRoleName", "GetLocalizedRoleName"):
            return GLib.Variant("(s)", (element.name,))
        if method == "GetState":
            states = 0
            if element.name in self.elements and element is not self.root:
                states |= 1 << STATE_FOCUSABLE
            if element is self.focused:
                states |= 1 << STATE_FOCUSED
            return GLib.Variant("(au)", ([states & 0xFFFFFFFF, states >> 32],))
        if method == "GetAttributes":
            return GLib.Variant("(a{ss})", ({},))
        if method == "GetApplication":
            return GLib.Variant("((so))", (self.reference(self.root),))
        if method == "GetInterfaces":
            names = [interface.name for interface in self.interfaces_of(element)]
            return GLib.Variant("(as)", (names,))
        return GLib.Variant("(s)", ("",)) if method == "GetLocale" else None

    def answer_text(self, element, method, arguments, invocation):
        text = element.text
        start, end = element.selection
        if method == "GetText":
            first, last = arguments
            last = len(text) if last < 0 else last
            invocation.return_value(GLib.Variant("(s)", (text[max(first, 0):last],)))
        elif method == "GetNSelections":
            invocation.return_value(GLib.Variant("(i)", (1 if end > start else 0,)))
        elif method == "GetSelection":
            invocation.return_value(GLib.Variant("(ii)", (start, end) if end > start else (0, 0)))
        elif method == "GetCharacterExtents":
            invocation.return_value(GLib.Variant("(iiii)", self.box(arguments[0], 1)))
        else:
            first, last = arguments[0], arguments[1]
            invocation.return_value(GLib.Variant("(iiii)", self.box(first, max(last - first, 1))))

    def box(self, offset, characters):
        # Characters laid out in a row of 8-pixel cells inside the window.
        _, x, y = self.window.get_window().get_origin()
        return (x + 10 + 8 * offset, y + 20, 8 * characters, 16)

    def report_focus(self, element, focused):
        self.bus.emit_signal(None, element.path, "org.a11y.atspi.Event.Object", "StateChanged",
                             GLib.Variant("(siiva{sv})",
                                          ("focused", 1 if focused else 0, 0,
                                           GLib.Variant("i", 0), {})))

    # --- the window and the test ------------------------------------------------------------

    def run(self, command):
        cmd = command["cmd"]
        element = self.elements[command["widget"]] if "widget" in command else None
        if cmd == "set":
            element.text = command["text"]
            element.selection = (0, 0)
            send({"ok": True})
        elif cmd == "select":
            element.selection = (command["start"], command["end"])
            send({"ok": True})
        elif cmd == "focus":
            if self.focused is not None and self.focused is not element:
                self.report_focus(self.focused, False)
            self.focused = element
            self.report_focus(element, True)
            send({"ok": True})
        elif cmd == "text":
            send({"text": element.text or ""})
        elif cmd == "answer":
            question, how = command["question"], command["how"]
            if (question not in element.answers or how not in ("at once", "error", "late")
                    or (question == "focus") != (element is self.root)):
                raise ValueError("no such answer")
            element.answers[question] = how
            send({"ok": True})
        elif cmd == "calls":
            send(element.calls)
        else:
            send({"error": "unknown command " + cmd})


if __name__ == "__main__":
    run_window(ServedWindow, "Velmir served window")
