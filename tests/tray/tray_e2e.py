#!/usr/bin/python3
"""The tray menu of the running program, read and clicked over D-Bus.

Acts as the desktop's tray host (a StatusNotifierWatcher), starts the program with a config of
two servers, reads the exported menu (com.canonical.dbusmenu), clicks a server's item and sees
the server answer HTTP on loopback and its label turn to running, closes the window and brings
it back with the first item, then clicks quit and sees the program stop its servers and exit
with status 0.

With --no-host nobody owns the watcher name (a desktop without a tray): the program must
start all the same, and its item is found by the program's process id.

Usage (needs a session bus and a display, and /usr/bin/python3 for gi):
  /usr/bin/python3 tests/xvfb_display.py --dbus -- \
      /usr/bin/python3 tests/tray/tray_e2e.py [--no-host] PROGRAM
"""

import ctypes
import ctypes.util
import json
import os
import pathlib
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

# Where the indicator library exports the item "com.tollamo.desktop".
ITEM_PATH = "/org/ayatana/NotificationItem/com_tollamo_desktop"
RESOURCES = pathlib.Path(__file__).resolve().parent.parent.parent / "resources"

WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def pump(until, seconds, what):
    """Runs the GLib loop until `until()` is true; fails after `seconds`."""
    ctx = GLib.MainContext.default()
    deadline = time.monotonic() + seconds
    while True:
        while ctx.pending():
            ctx.iteration(False)
        value = until()
        if value:
            return value
        if time.monotonic() > deadline:
            what = what() if callable(what) else what
            raise Failure(f"timed out after {seconds} s waiting for {what}")
        ctx.iteration(False)
        time.sleep(0.02)


class Watcher:
    """The tray host side: records the items that register."""

    def __init__(self, bus):
        self.bus = bus
        self.items = []  # (bus name, object path)
        self.owned = False
        node = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML)
        bus.register_object("/StatusNotifierWatcher", node.interfaces[0], self._call,
                            self._get, None)
        Gio.bus_own_name_on_connection(bus, "org.kde.StatusNotifierWatcher",
                                       Gio.BusNameOwnerFlags.NONE, self._acquired, None)

    def _acquired(self, *_):
        self.owned = True

    def _call(self, conn, sender, path, iface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            arg = params.unpack()[0]
            # The item passes its object path; its bus name is the caller.
            item = (sender, arg) if arg.startswith("/") else (arg, "/StatusNotifierItem")
            self.items.append(item)
            conn.emit_signal(None, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                             "StatusNotifierItemRegistered",
                             GLib.Variant("(s)", (item[0] + item[1],)))
        invocation.return_value(None)

    def _get(self, conn, sender, path, iface, prop):
        if prop == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", [name + p for name, p in self.items])
        if prop == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        return GLib.Variant("i", 0)


class Menu:
    """The program's exported dbusmenu."""

    def __init__(self, bus, name, path):
        self.bus, self.name, self.path = bus, name, path

    def _call(self, method, params, signature):
        return self.bus.call_sync(self.name, self.path, "com.canonical.dbusmenu", method,
                                  GLib.Variant(signature, params), None,
                                  Gio.DBusCallFlags.NONE, 5000, None).unpack()

    def layout(self):
        """[(dbusmenu id, label or "-" for a separator)] of the top level."""
        _, (_, _, children) = self._call("GetLayout", (0, -1, []), "(iias)")
        entries = []
        for child_id, props, _ in children:
            if props.get("visible", True) is False:
                continue
            separator = props.get("type") == "separator"
            entries.append((child_id, "-" if separator else props.get("label", "")))
        return entries

    def labels(self):
        return [label for _, label in self.layout()]

    def click(self, label, exited=lambda: False):
        """Clicks the item with this label. Item ids change whenever the menu is replaced, so
        read them just before the click and retry if the menu changed in between. A click that
        ends the program may get no answer; `exited` tells that apart from a failure."""
        for attempt in range(5):
            ids = [i for i, l in self.layout() if l == label]
            check(ids, f"no menu item {label!r} in {self.labels()}")
            try:
                self._call("Event", (ids[0], "clicked", GLib.Variant("i", 0), 0), "(isvu)")
                return
            except GLib.Error as e:
                if exited():
                    return
                if attempt == 4:
                    raise Failure(f"clicking {label!r} failed: {e.message}")
                time.sleep(0.1)


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _ClientMessage), ("pad", ctypes.c_long * 24)]


def close_window(window):
    """Sends WM_DELETE_WINDOW, as a window manager's close button does (there is no WM here)."""
    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(_XEvent)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    check(display, "cannot open the X display")
    event = _XEvent()
    event.xclient.type = 33  # ClientMessage
    event.xclient.window = window
    event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.xclient.format = 32
    event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    x11.XSendEvent(display, window, 0, 0, ctypes.byref(event))
    x11.XFlush(display)
    x11.XCloseDisplay(display)


def main_window(pid):
    """The X id of the program's main window, or None."""
    found = subprocess.run(["xdotool", "search", "--all", "--pid", str(pid), "--name",
                            "HTTP Server"], capture_output=True, text=True, timeout=10)
    ids = found.stdout.split()
    return int(ids[0]) if ids else None


def map_state(window):
    info = subprocess.run(["xwininfo", "-id", str(window)], capture_output=True, text=True,
                          timeout=10).stdout
    for line in info.splitlines():
        if "Map State:" in line:
            return line.split(":", 1)[1].strip()
    return None


def exits_within(proc, seconds):
    try:
        proc.wait(seconds)
        return True
    except subprocess.TimeoutExpired:
        return False


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def http_body(port):
    try:
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/", timeout=2) as r:
            return r.status, r.read().decode("utf-8")
    except OSError:
        return None


def item_of_process(bus, pid):
    """The (bus name, item path) of the process's tray item, found without a watcher."""
    names = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                          "ListNames", None, None, Gio.DBusCallFlags.NONE, 5000, None).unpack()[0]
    for name in names:
        if not name.startswith(":"):
            continue
        try:
            owner = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                  "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                  GLib.Variant("(s)", (name,)), None, Gio.DBusCallFlags.NONE,
                                  5000, None).unpack()[0]
        except GLib.Error:
            continue
        if owner != pid:
            continue
        try:
            bus.call_sync(name, ITEM_PATH, "org.freedesktop.DBus.Properties", "Get",
                          GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "Menu")), None,
                          Gio.DBusCallFlags.NONE, 5000, None)
            return name, ITEM_PATH
        except GLib.Error:
            continue
    return None


def run(program, home, with_host):
    site = home / "站点"
    site.mkdir()
    (site / "index.html").write_text("<h1>tray-e2e</h1>", encoding="utf-8")
    port = free_port()
    servers = [
        {"id": "s1", "name": "站点一", "root_dir": str(site), "port": port},
        {"id": "s2", "name": "站点二", "root_dir": str(site), "port": 0},
    ]
    config_dir = home / ".httpserver-manager"
    config_dir.mkdir()
    (config_dir / "config.json").write_text(json.dumps({"version": 1, "servers": servers}),
                                            encoding="utf-8")

    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    watcher = None
    if with_host:
        watcher = Watcher(bus)
        pump(lambda: watcher.owned, 10, "the watcher name")

    env = dict(os.environ, HOME=str(home), GDK_BACKEND="x11", NO_AT_BRIDGE="1")
    for var in ("XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"):
        env.pop(var, None)
    out = open(home / "stdout.txt", "wb")
    err = open(home / "stderr.txt", "wb")
    # A diagnostic launch (serve mode with a name that matches nothing) holds no single-instance
    # guard, so a window-mode instance elsewhere in this session cannot take the launch over;
    # tray and servers behave as in window mode.
    proc = subprocess.Popen([program, "--serve", "tray-e2e-no-such-server"], stdout=out,
                            stderr=err, env=env)
    try:
        if with_host:
            pump(lambda: watcher.items or proc.poll() is not None, 45, "the tray item to register")
            check(proc.poll() is None, f"program exited early with {proc.returncode}")
            name, path = watcher.items[0]
        else:
            # Nobody shows the icon, yet the program must run and export its item all the same.
            found = pump(lambda: item_of_process(bus, proc.pid) or proc.poll() is not None, 45,
                         "the program's tray item without a tray host")
            check(proc.poll() is None, f"program exited early with {proc.returncode}")
            name, path = found

        props = bus.call_sync(name, path, "org.freedesktop.DBus.Properties", "GetAll",
                              GLib.Variant("(s)", ("org.kde.StatusNotifierItem",)), None,
                              Gio.DBusCallFlags.NONE, 5000, None).unpack()[0]
        check(props.get("Title") == "Tollamo", f"title {props.get('Title')!r}")
        check(props.get("Status") == "Active", f"status {props.get('Status')!r}")
        icon = pathlib.Path(props.get("IconThemePath", "")) / (props.get("IconName", "") + ".png")
        check(icon.is_file(), f"icon file {icon} missing")
        check(icon.read_bytes() == (RESOURCES / "tray.png").read_bytes(),
              "the exported icon is not the embedded tray image")
        menu = Menu(bus, name, props["Menu"])

        stopped = ["显示主窗口", "-", "○ 站点一（点击启动）", "○ 站点二（点击启动）", "-",
                   "全部停止", "退出 Tollamo"]
        pump(lambda: menu.labels() == stopped, 10, lambda: f"the first menu, got {menu.labels()}")

        menu.click("○ 站点一（点击启动）")
        answer = pump(lambda: http_body(port), 15, f"HTTP on 127.0.0.1:{port}")
        check(answer == (200, "<h1>tray-e2e</h1>"), f"HTTP answer {answer}")
        running = list(stopped)
        running[2] = "● 运行中 — 站点一（点击停止）"
        pump(lambda: menu.labels() == running, 10, lambda: f"the running label, got {menu.labels()}")

        # Closing the window only hides it; the tray's first item brings it back.
        window = pump(lambda: main_window(proc.pid), 30, "the main window")
        pump(lambda: map_state(window) == "IsViewable", 30, "the main window to be shown")
        close_window(window)
        pump(lambda: map_state(window) == "IsUnMapped", 10, "the window to hide on close")
        check(proc.poll() is None, "closing the window ended the program")
        check(http_body(port) is not None, "closing the window stopped the server")
        menu.click("显示主窗口")
        pump(lambda: map_state(window) == "IsViewable", 10, "the window to come back")

        menu.click("退出 Tollamo", exited=lambda: exits_within(proc, 5))
        pump(lambda: proc.poll() is not None, 20, "the program to exit")
        check(proc.returncode == 0, f"exit status {proc.returncode}")
        check(http_body(port) is None, "the server still answers after quit")
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait(10)
        out.close()
        err.close()


def main():
    args = sys.argv[1:]
    with_host = "--no-host" not in args
    args = [a for a in args if a != "--no-host"]
    if len(args) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    program = os.path.abspath(args[0])
    home = pathlib.Path(tempfile.mkdtemp(prefix="tollamo-tray-e2e-"))
    try:
        run(program, home, with_host)
        host = "with" if with_host else "without"
        print(f"[tray-e2e] ok {host} a tray host: menu read, server started, window shown, quit "
              "exited 0")
        return 0
    except (Failure, GLib.Error) as e:
        print(f"[tray-e2e] FAILED: {e}", file=sys.stderr)
        for name in ("stdout.txt", "stderr.txt"):
            f = home / name
            if f.exists():
                tail = f.read_text(encoding="utf-8", errors="replace")[-3000:]
                print(f"--- program {name} (tail)\n{tail}", file=sys.stderr)
        return 1
    finally:
        try:  # tidying up must never fail a test (see tests/e2e/e2e_lib.py)
            shutil.rmtree(home, ignore_errors=True)
        except OSError:
            pass


if __name__ == "__main__":
    sys.exit(main())
