#!/usr/bin/python3
"""Start at login on Linux, end to end with the real program.

With a tray host (this script plays it): the program in window mode has its switch clicked in
the real page; the autostart file appears in the temporary HOME, and its Exec line, read by the
desktop entry's quoting rules, is this program with --hidden. That command is launched as a
session would at login: the tray item registers, the automatic start serves its folder, the
page loads, and no window is mapped. A second launch hands over and the window shows. The
switch turned off removes the file.

Without a tray host: a launch with --hidden shows the window after all, within the bound.

Usage (needs a session bus and a display, and /usr/bin/python3 for gi):
  /usr/bin/python3 tests/xvfb_display.py --dbus -- \\
      /usr/bin/python3 tests/tray/login_start_e2e.py [--no-host] PROGRAM_WITH_TEST_HOOKS
"""

import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import threading

sys.dont_write_bytecode = True
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from tray_e2e import (Failure, Menu, Watcher, check, exits_within, free_port,  # noqa: E402
                      http_body, main_window, map_state, pump)

from gi.repository import Gio, GLib  # noqa: E402

# The program's own bound for a tray host to take the icon, and a margin for a loaded machine.
TRAY_WAIT_S = 10
MARGIN_S = 30

# Runs in the page after each load: says when the page is ready and whether it is visible; then,
# by FLIP, opens the help and sets the login switch: "on" at once, "off-when-shown" once the
# window has been shown (the page becomes visible), and reports what the page shows then.
PAGE_SCRIPT = """
(async () => {
  const say = (key, value) => console.log('[e2e] ' + key + ' ' + JSON.stringify(value));
  const until = async (f, ms) => {
    for (const end = Date.now() + ms; Date.now() < end; ) {
      if (f()) return true;
      await new Promise((r) => setTimeout(r, 50));
    }
    return false;
  };
  if (!(await until(() => document.querySelector('#log .log-line'), 30000))) return say('not-ready', true);
  say('loaded', document.visibilityState);
  const flip = 'FLIP';
  if (flip === 'none') return;
  if (flip === 'off-when-shown' && !(await until(() => document.visibilityState === 'visible', 120000))) return;
  const want = flip === 'on';
  document.getElementById('btn-help').click();
  await loginStartRead;
  const box = document.getElementById('login-start');
  if (box.checked !== want) box.click();
  await until(() => box.checked === want && !box.disabled, 20000);
  say('switch', { checked: box.checked, note: document.getElementById('login-start-note').textContent });
})();
"""


def menu_of(bus, item):
    props = bus.call_sync(item[0], item[1], "org.freedesktop.DBus.Properties", "GetAll",
                          GLib.Variant("(s)", ("org.kde.StatusNotifierItem",)), None,
                          Gio.DBusCallFlags.NONE, 5000, None).unpack()[0]
    return Menu(bus, item[0], props["Menu"])


def exec_arguments(line):
    """The argument vector of an Exec value, by the desktop entry's rules: first the string
    escapes of the file, then the quoting, then "%%"."""
    unescaped, i = "", 0
    while i < len(line):
        if line[i] == "\\" and i + 1 < len(line):
            unescaped += {"s": " ", "n": "\n", "t": "\t", "r": "\r", "\\": "\\"}.get(
                line[i + 1], "\\" + line[i + 1])
            i += 2
        else:
            unescaped += line[i]
            i += 1
    args, current, quoted, i, started = [], "", False, 0, False
    while i < len(unescaped):
        c = unescaped[i]
        if quoted:
            if c == "\\" and i + 1 < len(unescaped) and unescaped[i + 1] in '"`$\\':
                current += unescaped[i + 1]
                i += 1
            elif c == '"':
                quoted = False
            else:
                current += c
        elif c == '"':
            quoted, started = True, True
        elif c == " ":
            if started or current:
                args.append(current)
            current, started = "", False
        else:
            current += c
        i += 1
    if started or current:
        args.append(current)
    return [a.replace("%%", "%") for a in args]


class Program:
    """One launch, both output streams collected line by line."""

    def __init__(self, argv, env):
        self.proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     env=env)
        self._lock = threading.Lock()
        self._lines = []
        for stream in (self.proc.stdout, self.proc.stderr):
            threading.Thread(target=self._read, args=(stream,), daemon=True).start()

    def _read(self, stream):
        for raw in iter(stream.readline, b""):
            with self._lock:
                self._lines.append(raw.decode("utf-8", "replace").rstrip("\n"))

    def said(self, key):
        """The value of the page's last "[e2e] key" line, or None."""
        with self._lock:
            lines = list(self._lines)
        for line in reversed(lines):
            at = line.find(f"[e2e] {key} ")
            if at >= 0:
                return json.loads(line[at + len(key) + 7:])
        return None

    def text(self):
        with self._lock:
            return "\n".join(self._lines)

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(10)


def viewable(pid):
    window = main_window(pid)
    return window is not None and map_state(window) == "IsViewable"


def run(program, home, with_host):
    site = home / "站点"
    site.mkdir()
    (site / "index.html").write_text("<h1>login-start</h1>", encoding="utf-8")
    port = free_port()
    servers = [{"id": "s1", "name": "站点一", "root_dir": str(site), "port": port,
                "auto_start": True}]
    (home / ".httpserver-manager").mkdir()
    (home / ".httpserver-manager" / "config.json").write_text(
        json.dumps({"version": 1, "servers": servers}), encoding="utf-8")
    env = dict(os.environ, HOME=str(home), GDK_BACKEND="x11", NO_AT_BRIDGE="1")
    for var in ("XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"):
        env.pop(var, None)
    entry = home / ".config" / "autostart" / "tollamo.desktop"
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    launched = []

    def launch(argv, flip="none"):
        script = home / f"page-{len(launched)}.js"
        script.write_text(PAGE_SCRIPT.replace("FLIP", flip), encoding="utf-8")
        p = Program(argv, dict(env, TOLLAMO_TEST_SCRIPT=str(script)))
        launched.append(p)
        return p

    try:
        if not with_host:
            p = launch([program, "--hidden"])
            pump(lambda: p.said("loaded") or p.proc.poll() is not None, 60, "the page to load")
            check(p.proc.poll() is None, f"program exited early with {p.proc.returncode}")
            pump(lambda: viewable(p.proc.pid), TRAY_WAIT_S + MARGIN_S,
                 "the window to show when no tray host takes the icon")
            check("没有可显示托盘图标的桌面，改为显示窗口" in p.text(), "the reason is not told")
            check(http_body(port) == (200, "<h1>login-start</h1>"), "the automatic start")
            return

        watcher = Watcher(bus)
        pump(lambda: watcher.owned, 10, "the watcher name")

        # 1. The switch in the real page writes the entry.
        first = launch([program], "on")
        pump(lambda: first.said("switch") or first.proc.poll() is not None, 60,
             "the switch to turn on")
        pump(lambda: watcher.items, 30, "the first launch's tray item")
        check(first.said("switch") == {"checked": True, "note": ""}, f"page {first.said('switch')}")
        check(entry.is_file(), f"{entry} was not written")
        exec_line = next(l[5:] for l in entry.read_text(encoding="utf-8").splitlines()
                         if l.startswith("Exec="))
        argv = exec_arguments(exec_line)
        check(argv == [program, "--hidden"], f"Exec {exec_line!r} reads as {argv}")
        menu_of(bus, watcher.items[-1]).click("退出 Tollamo",
                                              exited=lambda: exits_within(first.proc, 5))
        pump(lambda: first.proc.poll() is not None, 20, "the first launch to quit")

        # 2. The session's login start, from the file.
        items_before = len(watcher.items)
        hidden = launch(argv, "off-when-shown")
        pump(lambda: len(watcher.items) > items_before or hidden.proc.poll() is not None, 45,
             "the tray item of the hidden start")
        check(hidden.proc.poll() is None, f"exited early with {hidden.proc.returncode}")
        pump(lambda: hidden.said("loaded"), 60, "the hidden start's page to load")
        answer = pump(lambda: http_body(port), 20, "the automatic start")
        check(answer == (200, "<h1>login-start</h1>"), f"HTTP answer {answer}")
        check(not viewable(hidden.proc.pid), "the window is mapped on a start in the tray")

        # 3. A later launch shows the window of the one running.
        second = launch([program])
        pump(lambda: second.proc.poll() is not None, 20, "the second launch to hand over")
        check(second.proc.returncode == 0, f"second launch exit {second.proc.returncode}")
        pump(lambda: viewable(hidden.proc.pid), 20, "the window after the second launch")

        # 4. The page saw itself shown and turns the switch off: the entry goes.
        pump(lambda: hidden.said("switch"), 30, "the switch to turn off")
        check(hidden.said("switch") == {"checked": False, "note": ""}, f"page {hidden.said('switch')}")
        check(not entry.exists(), f"{entry} is still there")
        menu_of(bus, watcher.items[-1]).click("退出 Tollamo",
                                              exited=lambda: exits_within(hidden.proc, 5))
        pump(lambda: hidden.proc.poll() is not None, 20, "the hidden start to quit")
        check(hidden.proc.returncode == 0, f"exit status {hidden.proc.returncode}")
    except Failure:
        for p in launched:
            print(f"--- output of {p.proc.args}\n{p.text()[-3000:]}", file=sys.stderr)
        raise
    finally:
        for p in launched:
            p.kill()




def main():
    args = sys.argv[1:]
    with_host = "--no-host" not in args
    args = [a for a in args if a != "--no-host"]
    if len(args) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    program = os.path.abspath(args[0])
    home = pathlib.Path(tempfile.mkdtemp(prefix="tollamo-login-e2e-"))
    try:
        run(program, home, with_host)
        if with_host:
            print("[login-e2e] ok: the switch wrote the entry, its Exec started in the tray with "
                  "no window, a second launch showed it, the switch removed the entry")
        else:
            print("[login-e2e] ok: without a tray host the hidden start showed its window")
        return 0
    except (Failure, GLib.Error, StopIteration) as e:
        print(f"[login-e2e] FAILED: {e!r}", file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
