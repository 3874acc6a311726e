"""Window tests of the real program under a virtual display and a private session bus, both
started here (the script re-runs itself inside `dbus-run-session` on a display of its own,
see tests/xvfb_display.py).

  gui_test.py window <tollamo> <x11_close> <screenshot.png>
      window, title, auto-start server over HTTP, the page's list_servers line, close hides,
      a second launch hands over and shows the window again, a diagnostic launch runs beside.
  gui_test.py no-display <tollamo>
      without any display the shell cannot be built: status 101 and the failure on stderr.
  gui_test.py bridge <tollamo_testhooks> <probe.js> <x11_close>
      the page's bridge: rejections, list_servers, events, alert/confirm, refused navigation.
  gui_test.py sessions <tollamo> <x11_close>
      one instance per session of the user: a launch on a second display runs its own
      instance; later launches hand over to their own session's instance only.
  gui_test.py first-paint <tollamo_testhooks>
      launched with two automatic starts, one on a port held elsewhere, and one manual entry,
      the page never draws a state the program is not in (no row as stopped, no "0 个运行中"
      while a server runs), and the failed start reaches the page's log.
  gui_test.py close-hint <tollamo_testhooks> <x11_close>
      the first close hides the window at once and the page, shown again, says once that
      Tollamo goes on in the tray and how to quit; a second close and showing say nothing.
  gui_test.py first-frame <tollamo> <tollamo_testhooks> <frame_watch> <frames-dir>
      from its first frame the window shows the page's background in the theme the page will
      use (a theme saved with the page's button, else the desktop's), and no other colour
      until the page has painted; the frames of the saved-dark start are kept in frames-dir.

Every wait is bounded; every process started here is killed at the end."""

import json
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from xvfb_display import VirtualDisplay, run_on_display  # noqa: E402

TITLE = "Tollamo — 本地 HTTP Server 管理"
FRONT_LINE = "[tollamo] 前端已连接，加载 2 个 server"


def reexec_under_display():
    if os.environ.get("TOLLAMO_GUI_INNER") == "1":
        return
    env = dict(os.environ, TOLLAMO_GUI_INNER="1", GDK_BACKEND="x11", NO_AT_BRIDGE="1")
    cmd = [sys.executable, os.path.abspath(__file__)] + sys.argv[1:]
    # Six program starts for the first-frame checks: allow them the time of a loaded machine.
    limit = 280 if sys.argv[1] == "first-frame" else 170
    sys.exit(run_on_display(cmd, env, dbus=True, timeout=limit))


class Failure(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Failure(what)
    print("ok:", what, flush=True)


def wait_for(pred, timeout, what):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = pred()
        if value:
            return value
        time.sleep(0.1)
    raise Failure("timed out waiting for " + what)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Program:
    """One run of the executable; both streams collected line by line."""

    def __init__(self, exe, home, args=(), extra_env=None):
        env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, ".local/share"),
                   XDG_CACHE_HOME=os.path.join(home, ".cache"))
        env.update(extra_env or {})
        self.proc = subprocess.Popen([exe, *args], env=env, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, start_new_session=True)
        self.out, self.err = [], []
        self._lock = threading.Lock()
        for stream, sink in ((self.proc.stdout, self.out), (self.proc.stderr, self.err)):
            threading.Thread(target=self._read, args=(stream, sink), daemon=True).start()

    def _read(self, stream, sink):
        for raw in iter(stream.readline, b""):
            with self._lock:
                sink.append(raw.decode("utf-8", "replace").rstrip("\n"))

    def lines(self, which="err"):
        with self._lock:
            return list(self.err if which == "err" else self.out)

    def wait_line(self, pred, timeout, what, which="err"):
        return wait_for(lambda: next((l for l in self.lines(which) if pred(l)), None), timeout,
                        what)

    def alive(self):
        return self.proc.poll() is None

    def kill(self):
        if self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            pass


def run(cmd, timeout=10):
    return subprocess.run(cmd, capture_output=True, text=True, timeout=timeout)


def main_window(pid):
    """The program's top-level window (not GTK's unmapped leader window)."""
    r = run(["xdotool", "search", "--all", "--pid", str(pid), "--name", "HTTP Server"])
    ids = r.stdout.split()
    return ids[0] if ids else None


def map_state(win):
    m = re.search(r"Map State: (\w+)", run(["xwininfo", "-id", win]).stdout)
    return m.group(1) if m else None


def make_home(auto_port):
    home = tempfile.mkdtemp(prefix="tollamo-gui-")
    site = os.path.join(home, "站点")
    os.makedirs(site)
    with open(os.path.join(site, "index.html"), "w", encoding="utf-8") as f:
        f.write("<!doctype html><title>gui</title><p>你好，窗口测试</p>")
    servers = [
        {"id": "a1", "name": "自动站点", "root_dir": site, "port": auto_port, "index_file": "",
         "auto_start": True, "lan_access": False, "spa_fallback": False,
         "created_at": "2024-05-01T08:00:00Z"},
        {"id": "b2", "name": "手动站点", "root_dir": site, "port": 0, "index_file": "",
         "auto_start": False, "lan_access": False, "spa_fallback": False,
         "created_at": "2024-05-01T08:00:01Z"},
    ]
    os.makedirs(os.path.join(home, ".httpserver-manager"))
    with open(os.path.join(home, ".httpserver-manager", "config.json"), "w",
              encoding="utf-8") as f:
        json.dump({"version": 1, "servers": servers}, f, ensure_ascii=False, indent=2)
    return home


def test_window(exe, x11_close, screenshot):
    port = free_port()
    home = make_home(port)
    first = Program(exe, home)
    others = []
    try:
        first.wait_line(lambda l: l == FRONT_LINE, 60, "the page's list_servers line")
        win = wait_for(lambda: main_window(first.proc.pid), 20, "the main window")
        name = run(["xprop", "-id", win, "_NET_WM_NAME"]).stdout
        check(f'"{TITLE}"' in name, "window title is exact")
        check(map_state(win) == "IsViewable", "window is shown at start")
        hints = run(["xprop", "-id", win, "WM_NORMAL_HINTS"]).stdout
        check("minimum size: 860 by 520" in hints, "minimum size 860x520")
        geometry = run(["xwininfo", "-id", win]).stdout
        check("Width: 1024" in geometry and "Height: 640" in geometry, "size 1024x640")

        def fetch():
            try:
                with urllib.request.urlopen(f"http://127.0.0.1:{port}/", timeout=2) as r:
                    return r.status, r.read().decode("utf-8")
            except OSError:
                return None
        status, body = wait_for(fetch, 20, "the auto-start server")
        check(status == 200 and "你好，窗口测试" in body, "auto-start server answers on loopback")

        run([x11_close, win])
        wait_for(lambda: map_state(win) == "IsUnMapped", 10, "the window to hide")
        time.sleep(1)
        check(first.alive(), "closing hides the window and the process lives")
        check(fetch() is not None, "servers keep running while hidden")

        t0 = time.monotonic()
        second = subprocess.run([exe], env=dict(os.environ, HOME=home), capture_output=True,
                                timeout=30)
        took = time.monotonic() - t0
        check(second.returncode == 0, "second launch exits 0")
        check(took < 10, f"second launch leaves within seconds ({took:.1f} s)")
        wait_for(lambda: map_state(win) == "IsViewable", 10, "the window to come back")
        check(True, "second launch shows the first window again")
        check(main_window(first.proc.pid) == win, "no second window")

        # A diagnostic run neither checks nor holds the guard: it starts its own window.
        diag = Program(exe, home, ["--selftest"])
        others.append(diag)
        diag.wait_line(lambda l: l == "[selftest] === 自检结束 ===", 90, "the self-test end",
                       which="out")
        diag.proc.wait(timeout=15)
        check(diag.proc.returncode == 0, "a --selftest launch beside it runs and exits 0")
        check(first.alive(), "the first instance is unaffected")
        time.sleep(1)  # the picture to look at: the first window, shown again
        run(["import", "-window", "root", screenshot], timeout=30)
    except Failure:
        for p in [first] + others:
            print("program stderr:", *p.lines("err")[-20:], sep="\n  ", flush=True)
        raise
    finally:
        for p in others + [first]:
            p.kill()


class FakeSettingsPortal:
    """The desktop's settings portal on the private session bus: answers color-scheme with
    `scheme` and announces a change on request."""

    XML = """<node><interface name="org.freedesktop.portal.Settings">
      <method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/>
        <arg type="v" direction="out"/></method>
      <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
    </interface></node>"""

    def __init__(self, scheme):
        from gi.repository import Gio, GLib
        self.Gio, self.GLib, self.scheme = Gio, GLib, scheme
        self.context = GLib.MainContext.new()
        self.loop = GLib.MainLoop.new(self.context, False)
        self.ready = threading.Event()
        threading.Thread(target=self._run, daemon=True).start()
        if not self.ready.wait(10):
            raise Failure("fake settings portal did not start")

    def _run(self):
        Gio, GLib = self.Gio, self.GLib
        self.context.push_thread_default()
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        info = Gio.DBusNodeInfo.new_for_xml(self.XML).interfaces[0]

        def call(conn, sender, path, iface, method, params, invocation):
            ns, key = params.unpack()
            if (ns, key) == ("org.freedesktop.appearance", "color-scheme"):
                value = GLib.Variant("v", GLib.Variant("u", self.scheme))
                invocation.return_value(GLib.Variant("(v)", (value,)))
            else:
                invocation.return_dbus_error("org.freedesktop.portal.Error.NotFound", key)
        self.bus.register_object("/org/freedesktop/portal/desktop", info, call, None, None)
        Gio.bus_own_name_on_connection(self.bus, "org.freedesktop.portal.Desktop",
                                       Gio.BusNameOwnerFlags.NONE, lambda *a: self.ready.set(),
                                       None)
        self.loop.run()

    def change(self, scheme):
        GLib = self.GLib

        def emit():
            self.bus.emit_signal(None, "/org/freedesktop/portal/desktop",
                                 "org.freedesktop.portal.Settings", "SettingChanged",
                                 GLib.Variant("(ssv)", ("org.freedesktop.appearance",
                                                        "color-scheme", GLib.Variant("u", scheme))))
            return False
        self.context.invoke_full(GLib.PRIORITY_DEFAULT, emit)

    def stop(self):
        self.context.invoke_full(self.GLib.PRIORITY_DEFAULT, lambda: self.loop.quit() or False)


def probe_values(program):
    values = {}
    for line in program.lines("err"):
        m = re.search(r"\[probe\] (\S+) (.*)$", line)
        if m:
            values.setdefault(m.group(1), []).append(json.loads(m.group(2)))
    return values


def test_bridge(exe, probe, x11_close):
    home = make_home(0)
    portal = FakeSettingsPortal(scheme=1)  # the desktop prefers dark
    program = Program(exe, home, extra_env={"TOLLAMO_TEST_SCRIPT": probe})
    try:
        # confirm() waits for the native box: answer it with Return (its default is OK).
        def boxes():
            r = run(["xdotool", "search", "--all", "--pid", str(program.proc.pid), "--name",
                     "^Tollamo$"])
            # The search ignores case and also finds GTK's unmapped leader window.
            return [w for w in r.stdout.split() if map_state(w) == "IsViewable" and
                    'WM_NAME(STRING) = "Tollamo"' in run(["xprop", "-id", w, "WM_NAME"]).stdout]
        found = wait_for(lambda: len(boxes()) >= 2 and boxes(), 60, "the alert and confirm boxes")
        confirm_box = max(found, key=lambda w: int(w))  # the newer of the two
        run(["xdotool", "windowfocus", "--sync", confirm_box])
        run(["xdotool", "key", "Return"])
        program.wait_line(lambda l: "[probe] dark-initial" in l or "[probe] crashed" in l, 30,
                          "the probe's colour-scheme step")
        portal.change(2)  # the desktop switches to light
        program.wait_line(lambda l: "[probe] ready-to-hide" in l or "[probe] crashed" in l, 30,
                          "the probe's hidden-window step")
        run([x11_close, main_window(program.proc.pid)])
        program.wait_line(lambda l: "[probe] done" in l or "[probe] crashed" in l, 30,
                          "the probe to finish")
        v = probe_values(program)
        if "crashed" in v:
            raise Failure("probe crashed: " + str(v["crashed"]))
        check(v["bridge"][0] == {"present": True, "frozen": True, "invoke": "function",
                                 "listen": "function"}, "bridge global present and frozen")
        unknown = v["unknown"][0]
        check(not unknown["ok"] and isinstance(unknown["error"], str) and unknown["error"],
              "unknown command rejected with a text")
        missing = v["missing-key"][0]
        check(not missing["ok"] and "id" in missing["error"], "missing key rejected naming it")
        shape = v["wrong-shape"][0]
        check(not shape["ok"] and "id" in shape["error"], "wrong shape rejected naming the key")
        check(not v["cyclic"][0]["ok"], "non-JSON arguments rejected, not left hanging")
        check(v["list"][0] == ["a1", "b2"], "list_servers answers the list")
        check(v["listen-returns"][0] == "function", "listen gives an unlisten function")
        check(v["start"][0] == {"ok": True, "value": None}, "start_server answers null")
        statuses = [e["status"] for e in v.get("event", []) if e["id"] == "b2"]
        check(statuses[:2] == ["starting", "running"],
              f"status events reach the page listener in order ({statuses})")
        check(v["open-url"][0] == {"ok": True, "value": None}, "open_url without a handler: null")
        check(v["reveal-dir"][0] == {"ok": True, "value": None}, "reveal_dir of a missing path: null")
        check(v["alert-ms"][0] < 200, f"alert returns at once ({v['alert-ms'][0]} ms)")
        check(v["confirm"][0] is True, "confirm resolves with the answer")
        check(v["still-here"][0] == "tollamo://localhost/index.html",
              "navigation away from the page is refused")
        check(v["dark-initial"][0] is True, "page starts dark when the desktop prefers dark")
        check(v["dark-after"][0] is False, "page turns light live when the desktop does")
        check(v["hidden"][0] == "hidden", "closing hides the page")
        check(v["hidden-ticks"][0] >= 12,
              f"hidden page timers keep their pace ({v['hidden-ticks'][0]} of 20 ticks)")
        check(v["hidden-events"][0] == ["stopped"], "hidden page still receives events")
        check(len(v["done"]) == 1, "the page was not reloaded or replaced")
        check(any(l == FRONT_LINE for l in program.lines("err")), "list_servers line on stderr")
        check(v["storage-before"][0] is None, "local storage starts empty")
        program.kill()
        # Local storage lives under the user's data folder and survives to the next run.
        program = Program(exe, home, extra_env={"TOLLAMO_TEST_SCRIPT": probe})
        line = program.wait_line(lambda l: "[probe] storage-before" in l, 60,
                                 "the second run's probe")
        check(line.endswith('"seen"'), "local storage persists across runs")
        check(os.path.isdir(os.path.join(home, ".local/share/tollamo")),
              "page data kept in the user's data folder under the program name")
    except Failure:
        print("program stderr:", *program.lines("err")[-40:], sep="\n  ", flush=True)
        raise
    finally:
        program.kill()
        portal.stop()


def start_second_display():
    """A second virtual display, standing in for another session of the same user (a remote
    desktop beside the local one)."""
    return VirtualDisplay()


def test_sessions(exe, x11_close):
    home = make_home(0)
    local = os.environ["DISPLAY"]
    second_display = start_second_display()
    remote = second_display.name
    programs = []

    def window_on(display, pid):
        r = subprocess.run(["xdotool", "search", "--all", "--pid", str(pid), "--name",
                            "HTTP Server"], capture_output=True, text=True, timeout=10,
                           env=dict(os.environ, DISPLAY=display))
        ids = r.stdout.split()
        return ids[0] if ids else None

    def state_on(display, win):
        out = subprocess.run(["xwininfo", "-id", win], capture_output=True, text=True,
                             timeout=10, env=dict(os.environ, DISPLAY=display)).stdout
        m = re.search(r"Map State: (\w+)", out)
        return m.group(1) if m else None

    def close_on(display, win):
        subprocess.run([x11_close, win], timeout=10, env=dict(os.environ, DISPLAY=display))
        wait_for(lambda: state_on(display, win) == "IsUnMapped", 10, "the window to hide")

    try:
        first = Program(exe, home)
        programs.append(first)
        first.wait_line(lambda l: l.startswith("[tollamo] 前端已连接"), 60, "the first page")
        win_a = wait_for(lambda: window_on(local, first.proc.pid), 20, "the first window")

        # The same user in another session: its own instance and window, on its own display.
        second = Program(exe, home, extra_env={"DISPLAY": remote})
        programs.append(second)
        second.wait_line(lambda l: l.startswith("[tollamo] 前端已连接"), 60,
                         "the second session's own page")
        check(second.alive() and first.alive(), "a launch in another session runs its own instance")
        win_b = wait_for(lambda: window_on(remote, second.proc.pid), 20, "the second window")
        check(state_on(remote, win_b) == "IsViewable", "its window shows on its own display")

        # Each session's later launch hands over to that session's instance, and only to it.
        close_on(local, win_a)
        close_on(remote, win_b)
        again = subprocess.run([exe], env=dict(os.environ, HOME=home, DISPLAY=remote),
                               capture_output=True, timeout=30)
        check(again.returncode == 0, "a second launch in the remote session exits 0")
        wait_for(lambda: state_on(remote, win_b) == "IsViewable", 10, "the remote window")
        time.sleep(1)
        check(state_on(local, win_a) == "IsUnMapped",
              "the hand-over shows the remote session's window, not the local one")
        again = subprocess.run([exe], env=dict(os.environ, HOME=home, DISPLAY=local + ".0"),
                               capture_output=True, timeout=30)
        check(again.returncode == 0, "a launch on the local display (spelled with its screen) "
                                     "hands over and exits 0")
        wait_for(lambda: state_on(local, win_a) == "IsViewable", 10, "the local window")
        check(True, "the local launch shows the local window again")
    except Failure:
        for p in programs:
            print("program stderr:", *p.lines("err")[-20:], sep="\n  ", flush=True)
        raise
    finally:
        for p in programs:
            p.kill()
        second_display.close()


# The page's background (style.css --bg) and card colour in each theme.
PAGE_BG = {"light": "f6f5f2", "dark": "15171b"}
PAGE_CARD = {"light": "ffffff", "dark": "1e2127"}
# Points on the page's background or its empty table card in the 1024x640 window at the
# top-left corner: left margin, right margin, between card and log, inside the card.
WATCH_POINTS = ["5,300", "1019,300", "512,505", "512,450"]
SENTINEL = "ff00ff"  # the root window colour frame_watch paints: no window there yet


def theme_class(rgb):
    r, g, b = (int(rgb[i:i + 2], 16) for i in (0, 2, 4))
    if max(r, g, b) < 0x60:
        return "dark"
    if min(r, g, b) > 0xc0:
        return "light"
    return "mixed:" + rgb


def save_theme(testhooks, home, want, portal_scheme, portal):
    """Runs the program once and presses the page's own theme button until the page shows and
    stores `want`, as a user would; the shell should then remember it."""
    script = os.path.join(home, "press-theme.js")
    with open(script, "w") as f:
        f.write("""(() => {
  const want = %s;
  const root = document.documentElement;
  for (let i = 0; i < 2 && (root.getAttribute('data-theme') !== want ||
                            localStorage.getItem('tollamo-theme') !== want); i++) {
    document.getElementById('btn-theme').click();
  }
  console.log('[theme-press] ' + root.getAttribute('data-theme') + ' ' +
              localStorage.getItem('tollamo-theme'));
})();
""" % json.dumps(want))
    portal.scheme = portal_scheme
    program = Program(testhooks, home, ["--serve", "none"], {"TOLLAMO_TEST_SCRIPT": script})
    remembered = os.path.join(home, ".local/share/tollamo/window-theme")
    try:
        line = program.wait_line(lambda l: "[theme-press]" in l, 90, "the theme button press")
        check(line.endswith(f"{want} {want}"), f"the page shows and stores {want} ({line})")
        wait_for(lambda: os.path.exists(remembered) and open(remembered).read() == want + "\n",
                 20, "the shell to remember the saved theme")
        # End the program alone: its WebKit processes write the page's storage as they go.
        os.kill(program.proc.pid, signal.SIGTERM)
        program.proc.wait(timeout=10)
        wait_for(lambda: run(["pgrep", "-g", str(program.proc.pid)]).returncode != 0, 20,
                 "the web processes to finish")
    finally:
        program.kill()


def watch_start(exe, watcher, home, frames_dir):
    """Starts the program while recording the screen; returns (first frame, every frame seen
    until the page has painted its card, plus a second)."""
    if frames_dir != "-":
        os.makedirs(frames_dir, exist_ok=True)
        for old in os.listdir(frames_dir):
            if old.startswith("frame-"):
                os.remove(os.path.join(frames_dir, old))
    # The recorder is our own test client: on a loaded machine its connection to the virtual
    # display can fail once, which says nothing about the program, so it gets three tries.
    for attempt in range(3):
        watch = subprocess.Popen([watcher, "120000", "10", frames_dir, "5", *WATCH_POINTS],
                                 stdout=subprocess.PIPE, text=True)
        if watch.stdout.readline().strip() == "ready":
            break
        watch.kill()
        watch.wait(timeout=10)
        time.sleep(1)
    else:
        raise Failure("frame_watch did not start")
    program = None
    try:
        program = Program(exe, home, ["--serve", "none"])
        frames, painted_at = [], None
        end = time.monotonic() + 100
        for line in watch.stdout:
            ms, *colours = line.split()
            if colours[0] == SENTINEL and not frames:
                continue  # the window is not there yet
            frames.append((int(ms), colours))
            if painted_at is None and colours[3] in PAGE_CARD.values():
                painted_at = int(ms)
            if (painted_at is not None and int(ms) > painted_at + 1000) or \
                    time.monotonic() > end:
                break
        if painted_at is None:
            raise Failure("the page never painted its table card")
        win = main_window(program.proc.pid)
        info = run(["xwininfo", "-id", win]).stdout if win else ""
        check("Absolute upper-left X:  0" in info and "Absolute upper-left Y:  0" in info,
              "the window sits at the top-left corner where the frames are read")
        return frames
    finally:
        watch.kill()
        watch.wait()
        if program:
            program.kill()


def test_first_frame(exe, testhooks, watcher, frames_dir):
    portal = FakeSettingsPortal(scheme=2)
    try:
        # (what, the desktop's preference, the theme saved in the page, expected theme)
        cases = [
            ("saved dark, desktop light", 2, "dark", "dark"),
            ("saved light, desktop dark", 1, "light", "light"),
            ("nothing saved, desktop dark", 1, None, "dark"),
            ("nothing saved, desktop light", 2, None, "light"),
        ]
        for i, (what, scheme, saved, expected) in enumerate(cases):
            print(f"-- {what}", flush=True)
            home = make_home(0)
            if saved:
                save_theme(testhooks, home, saved, scheme, portal)
            portal.scheme = scheme
            frames = watch_start(exe, watcher, home, frames_dir if i == 0 else "-")
            first_ms, first = frames[0]
            check(first == [PAGE_BG[expected]] * len(WATCH_POINTS),
                  f"{what}: the first frame is the page's {expected} background ({first})")
            wrong = [(ms, c) for ms, c in frames
                     if any(theme_class(x) != expected for x in c)]
            check(not wrong, f"{what}: no frame of another colour until the page has painted "
                             f"({len(frames)} frames; first wrong: {wrong[:1]})")
    finally:
        portal.stop()


# Runs in the page after it has loaded (the test build only). Reports every state of the table
# and the summary that could reach the screen, and every change of the log. Holds the page's
# status subscription back until the program's launch is over (s1 failed, s2 runs), asking
# the program itself: whatever the page draws from then on must match that outcome.
PAINT_SCRIPT = r"""
(() => {
  const say = (key, value) => console.log('[paint] ' + key + ' ' + JSON.stringify(value));
  let last = '';
  const take = () => {
    const rows = [...document.querySelectorAll('#server-tbody tr')].map((tr) => [
      tr.dataset.id,
      tr.querySelector('.chip').className.replace('chip bare ', ''),
      [...tr.querySelectorAll('.row-actions button')].map((b) => b.textContent).join(','),
    ]);
    const summary = document.getElementById('status-summary').textContent;
    const state = JSON.stringify({ summary, rows });
    if (state !== last) {
      last = state;
      say('state', { summary, rows });
    }
  };
  take();
  new MutationObserver(take).observe(document.body,
                                     { childList: true, subtree: true, characterData: true });
  const log = document.getElementById('log');
  new MutationObserver(() => say('log', [...log.querySelectorAll('.log-line')]
    .map((l) => l.lastElementChild.textContent))).observe(log, { childList: true });
  if (typeof bridge === 'undefined' || !bridge || !bridge.event) {
    say('no-bridge', true);
    return;
  }
  const real = bridge;
  const launchOver = async () => {
    for (let i = 0; i < 600; i++) {
      const list = await real.core.invoke('list_statuses', {});
      const st = Object.fromEntries(list.map((r) => [r.id, r.status]));
      if (st.s1 === 'error' && st.s2 === 'running') return true;
      await new Promise((r) => setTimeout(r, 50));
    }
    return false;
  };
  bridge = {
    core: real.core,
    event: {
      listen(name, handler) {
        say('listen-held', name);
        return launchOver().then((over) => {
          say('launch-over', over);
          return real.event.listen(name, handler);
        });
      },
    },
  };
})();
"""


def test_first_paint(testhooks):
    holder = socket.socket()
    holder.bind(("127.0.0.1", 0))
    holder.listen()
    taken = holder.getsockname()[1]
    home = tempfile.mkdtemp(prefix="tollamo-gui-")
    site = os.path.join(home, "站点")
    os.makedirs(site)
    with open(os.path.join(site, "index.html"), "w", encoding="utf-8") as f:
        f.write("<p>first paint</p>")
    names = {"s1": "站点一", "s2": "站点二", "s3": "站点三"}
    servers = [{"id": i, "name": names[i], "root_dir": site, "port": port, "index_file": "",
                "auto_start": auto, "lan_access": False, "spa_fallback": False,
                "created_at": "2024-05-01T08:00:00Z"}
               for i, port, auto in (("s1", taken, True), ("s2", 0, True), ("s3", 0, False))]
    os.makedirs(os.path.join(home, ".httpserver-manager"))
    with open(os.path.join(home, ".httpserver-manager", "config.json"), "w",
              encoding="utf-8") as f:
        json.dump({"version": 1, "servers": servers}, f, ensure_ascii=False)
    script = os.path.join(home, "paint.js")
    with open(script, "w", encoding="utf-8") as f:
        f.write(PAINT_SCRIPT)

    final = {"summary": "共 3 个 server，1 个运行中，1 个错误",
             "rows": [["s1", "error", "重试,编辑"], ["s2", "running", "打开,QR,停止"],
                      ["s3", "disabled", "▶ 启动,编辑,删除"]]}
    final_chip = {row[0]: row[1] for row in final["rows"]}
    neutral_summaries = ("正在读取状态…", "共 3 个 server，正在读取状态…")
    failure = f"✖ 站点一 错误：端口 {taken} 已被其他进程占用"

    program = Program(testhooks, home, extra_env={"TOLLAMO_TEST_SCRIPT": script})

    def reports(key):
        found = []
        # The page's console reaches either stream, depending on the WebKit version.
        for line in program.lines("err") + program.lines("out"):
            at = line.find(f"[paint] {key} ")
            if at >= 0:
                found.append(json.loads(line[at + len(f"[paint] {key} "):]))
        return found
    try:
        wait_for(lambda: reports("listen-held") or reports("no-bridge"), 90,
                 "the page script to run")
        check(not reports("no-bridge"), "the page has a bridge binding to hold back")
        wait_for(lambda: reports("launch-over"), 60, "the launch to be over")
        check(reports("launch-over")[0] is True, "the program reports s1 failed and s2 running")
        wait_for(lambda: final in reports("state"), 60, "the page to show the launch's outcome")
        states = reports("state")
        shown = states[:states.index(final)]
        wrong = [st for st in shown
                 if st["summary"] not in neutral_summaries
                 or any(chip not in ("unknown", final_chip[i]) for i, chip, _ in st["rows"])]
        check(not wrong, f"no state before the outcome shows what the program is not in "
                         f"({len(shown)} states; first wrong: {wrong[:1]})")
        lines = wait_for(lambda: next((l for l in reports("log") if failure in l), None), 30,
                         "the failed start in the page's log")
        check(lines[0] == "已连接后端，加载 3 个 server" and lines.count(failure) == 1,
              f"the failed start is logged once after the ready line ({lines})")
    except Failure:
        print("program output:", *(program.lines("err") + program.lines("out"))[-40:],
              sep="\n  ", flush=True)
        raise
    finally:
        program.kill()
        holder.close()


# Reports, on each change, what the page shows of the close hint, as the window hides and shows.
HINT_SCRIPT = """
(() => {
  let last = null;
  setInterval(() => {
    const h = document.getElementById('close-hint');
    if (!h || !/已连接后端/.test(document.getElementById('log').textContent)) return;
    let stored = null;
    try { stored = localStorage.getItem('tollamo-close-hint'); } catch (e) { stored = 'unreadable'; }
    const now = JSON.stringify({ visibility: document.visibilityState,
      shown: !h.classList.contains('hidden'), stored });
    if (now !== last) { last = now; console.log('[hint] ' + now); }
  }, 50);
})();
"""


def test_close_hint(testhooks, x11_close):
    home = make_home(0)
    script = os.path.join(home, "hint.js")
    with open(script, "w", encoding="utf-8") as f:
        f.write(HINT_SCRIPT)
    program = Program(testhooks, home, extra_env={"TOLLAMO_TEST_SCRIPT": script})

    def states():
        found = []
        for line in program.lines("err") + program.lines("out"):
            at = line.find("[hint] ")
            if at >= 0:
                found.append(json.loads(line[at + len("[hint] "):]))
        return found

    def reaches(state, what):
        wait_for(lambda: states() and states()[-1] == state, 30, what)

    def show_again():
        r = subprocess.run([testhooks], env=dict(os.environ, HOME=home), capture_output=True,
                           timeout=30)
        check(r.returncode == 0, "a second launch hands over and exits 0")
        wait_for(lambda: map_state(win) == "IsViewable", 10, "the window to come back")
    try:
        win = wait_for(lambda: main_window(program.proc.pid), 60, "the main window")
        reaches({"visibility": "visible", "shown": False, "stored": None}, "the page at start")
        run([x11_close, win])
        wait_for(lambda: map_state(win) == "IsUnMapped", 10, "the window to hide")
        check(True, "the first close hides the window at once")
        reaches({"visibility": "hidden", "shown": False, "stored": "owed"},
                "the page to hear of the close")
        show_again()
        reaches({"visibility": "visible", "shown": True, "stored": "told"},
                "the hint when the window is seen again")
        check(True, "shown again, the page says once how Tollamo goes on and how to quit")

        run([x11_close, win])
        wait_for(lambda: map_state(win) == "IsUnMapped", 10, "the window to hide again")
        reaches({"visibility": "hidden", "shown": False, "stored": "told"}, "the second close")
        show_again()
        reaches({"visibility": "visible", "shown": False, "stored": "told"},
                "the window seen a second time")
        check(all(st["shown"] is False for st in states()[states().index(
            {"visibility": "visible", "shown": True, "stored": "told"}) + 1:]),
            "the second close and showing say nothing")
        check(program.alive(), "the program runs on")
    except Failure:
        print("program output:", *(program.lines("err") + program.lines("out"))[-40:],
              sep="\n  ", flush=True)
        raise
    finally:
        program.kill()


def test_no_display(exe):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env["HOME"] = tempfile.mkdtemp(prefix="tollamo-gui-")
    r = subprocess.run([exe, "--selftest"], env=env, capture_output=True, timeout=30)
    err = r.stderr.decode("utf-8", "replace")
    check(r.returncode == 101, f"no display: exit status 101 (got {r.returncode})")
    check("error while running Tollamo: " in err, "no display: the start-up failure is reported")


def main():
    if sys.argv[1] == "no-display":
        try:
            test_no_display(sys.argv[2])
        except Failure as e:
            print("FAIL:", e, flush=True)
            sys.exit(1)
        print("PASS", flush=True)
        return
    reexec_under_display()
    try:
        if sys.argv[1] == "window":
            test_window(*sys.argv[2:5])
        elif sys.argv[1] == "bridge":
            test_bridge(*sys.argv[2:5])
        elif sys.argv[1] == "sessions":
            test_sessions(*sys.argv[2:4])
        elif sys.argv[1] == "first-paint":
            test_first_paint(sys.argv[2])
        elif sys.argv[1] == "close-hint":
            test_close_hint(*sys.argv[2:4])
        elif sys.argv[1] == "first-frame":
            test_first_frame(*sys.argv[2:6])
        else:
            raise Failure("unknown scenario " + sys.argv[1])
    except Failure as e:
        print("FAIL:", e, flush=True)
        sys.exit(1)
    print("PASS", flush=True)


if __name__ == "__main__":
    main()
