#!/usr/bin/python3
"""Servers started at launch, seen by a page and a tray that arrive late.

Three entries start automatically; the first one's port is held by this test. The page is slowed
down (an injected script makes its status subscription wait until the program says the automatic
starts are over), so every status event of those starts is emitted before anyone in the page listens; the
tray usually subscribes after them too. Both must still show the real state: an error row and
item for the taken port, two running rows and items, and the matching summary. Then the tray's
items act on that real state: clicking a running server stops it (its port closes), clicking it
again starts it, and once the port is free the error item's retry starts the first one.

Usage (needs a session bus and a display, and /usr/bin/python3 for gi):
  /usr/bin/python3 tests/xvfb_display.py --dbus -- \\
      /usr/bin/python3 tests/tray/autostart_e2e.py PROGRAM_WITH_TEST_HOOKS
"""

import json
import os
import pathlib
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from tray_e2e import Failure, Menu, Watcher, check, exits_within, free_port, http_body, pump  # noqa: E402

from gi.repository import Gio, GLib  # noqa: E402

# The longest the page's subscription is held back while the automatic starts are under way.
LISTEN_HOLD_LIMIT_MS = 30000

# Runs in the page after it loaded. Holds back the page's status subscription, then reports the
# page's own state (its status table, the rows as drawn, the summary) whenever it changes.
PAGE_SCRIPT = """
(() => {
  const say = (key, value) => console.log('[e2e] ' + key + ' ' + JSON.stringify(value));
  if (typeof bridge === 'undefined' || !bridge || !bridge.event) {
    say('no-bridge', true);
    return;
  }
  const real = bridge;
  // Asks the program itself until every automatic start has its outcome.
  const launchOver = async () => {
    for (const end = Date.now() + LIMIT; Date.now() < end; ) {
      const list = await real.core.invoke('list_statuses', {});
      const st = Object.fromEntries(list.map((r) => [r.id, r.status]));
      if (st.s1 === 'error' && st.s2 === 'running' && st.s3 === 'running') return;
      await new Promise((r) => setTimeout(r, 50));
    }
    say('launch-not-over', true);
  };
  bridge = {
    core: real.core,
    event: {
      listen(name, handler) {
        say('listen-delayed', name);
        return launchOver().then(() => real.event.listen(name, handler));
      },
    },
  };
  let last = '';
  setInterval(() => {
    const rows = [...document.querySelectorAll('#server-tbody tr')].map((tr) => ({
      id: tr.dataset.id,
      actions: [...tr.querySelectorAll('.row-actions button')].map((b) => b.textContent),
      note: (tr.querySelector('.err-note') || {}).textContent || '',
    }));
    const state = JSON.stringify({
      statuses,
      rows,
      summary: document.getElementById('status-summary').textContent,
    });
    if (state !== last) {
      last = state;
      console.log('[e2e] page ' + state);
    }
  }, 100);
})();
""".replace("LIMIT", str(LISTEN_HOLD_LIMIT_MS))


class Program:
    """The program with both output streams collected line by line."""

    def __init__(self, exe, home, script):
        env = dict(os.environ, HOME=str(home), GDK_BACKEND="x11", NO_AT_BRIDGE="1",
                   TOLLAMO_TEST_SCRIPT=str(script))
        for var in ("XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"):
            env.pop(var, None)
        # A diagnostic launch (serve mode with a name that matches nothing) holds no
        # single-instance guard, so an instance elsewhere cannot take it over; the automatic
        # start, the page and the tray behave as in window mode.
        self.proc = subprocess.Popen([exe, "--serve", "autostart-e2e-no-such-server"],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        self._lock = threading.Lock()
        self._lines = []
        for stream in (self.proc.stdout, self.proc.stderr):
            threading.Thread(target=self._read, args=(stream,), daemon=True).start()

    def _read(self, stream):
        for raw in iter(stream.readline, b""):
            with self._lock:
                self._lines.append(raw.decode("utf-8", "replace").rstrip("\n"))

    def lines(self):
        with self._lock:
            return list(self._lines)

    def page_states(self):
        """Every state the page reported, oldest first."""
        states = []
        for line in self.lines():
            at = line.find("[e2e] page ")
            if at >= 0:
                states.append(json.loads(line[at + len("[e2e] page "):]))
        return states

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(10)


def closed(port):
    with socket.socket() as s:
        s.settimeout(2)
        return s.connect_ex(("127.0.0.1", port)) != 0


def page_row(state, server_id):
    return next((r for r in state["rows"] if r["id"] == server_id), {"actions": [], "note": ""})


def wait_page(program, want, seconds, what):
    """Waits until the page's latest reported state satisfies `want`."""
    def latest():
        states = program.page_states()
        return states and want(states[-1])
    pump(latest, seconds, lambda: f"{what}; the page last reported "
         f"{(program.page_states() or ['nothing'])[-1]}")


def run(program_path, home):
    site = home / "站点"
    site.mkdir()
    (site / "index.html").write_text("<h1>autostart-e2e</h1>", encoding="utf-8")
    holder = socket.socket()
    holder.bind(("127.0.0.1", 0))
    holder.listen()
    taken = holder.getsockname()[1]
    ports = {"s1": taken, "s2": free_port(), "s3": free_port()}
    names = {"s1": "站点一", "s2": "站点二", "s3": "站点三"}
    servers = [{"id": i, "name": names[i], "root_dir": str(site), "port": ports[i],
                "auto_start": True} for i in ("s1", "s2", "s3")]
    config_dir = home / ".httpserver-manager"
    config_dir.mkdir()
    (config_dir / "config.json").write_text(json.dumps({"version": 1, "servers": servers}),
                                            encoding="utf-8")
    script = home / "page.js"
    script.write_text(PAGE_SCRIPT, encoding="utf-8")

    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    watcher = Watcher(bus)
    pump(lambda: watcher.owned, 10, "the watcher name")
    program = Program(program_path, home, script)
    try:
        pump(lambda: watcher.items or program.proc.poll() is not None, 45,
             "the tray item to register")
        check(program.proc.poll() is None, f"program exited early with {program.proc.returncode}")
        name, path = watcher.items[0]
        menu_path = bus.call_sync(name, path, "org.freedesktop.DBus.Properties", "Get",
                                  GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "Menu")),
                                  None, Gio.DBusCallFlags.NONE, 5000, None).unpack()[0]
        menu = Menu(bus, name, menu_path)

        # The servers really run (or fail) whatever the page and the tray show.
        for i in ("s2", "s3"):
            pump(lambda i=i: http_body(ports[i]), 15, f"{i} to answer on {ports[i]}")
        taken_text = f"端口 {taken} 已被其他进程占用"

        def items(s1, s2, s3):
            return ["显示主窗口", "-", s1, s2, s3, "-", "全部停止", "退出 Tollamo"]
        error1 = "■ 错误 — 站点一（点击重试）"
        running = {i: f"● 运行中 — {names[i]}（点击停止）" for i in names}
        stopped = {i: f"○ {names[i]}（点击启动）" for i in names}
        pump(lambda: menu.labels() == items(error1, running["s2"], running["s3"]), 15,
             lambda: f"the tray to show the launch's outcome, got {menu.labels()}")

        # The page subscribed only after the starts were over, and still shows them.
        pump(lambda: any("[e2e] listen-delayed" in l or "[e2e] no-bridge" in l
                         for l in program.lines()), 45, "the page script to run")
        check(not any("[e2e] no-bridge" in l for l in program.lines()),
              "the page has no bridge binding to slow down")

        def page_after_launch(state):
            st = state["statuses"]
            return (st.get("s1", {}).get("status") == "error"
                    and st["s1"].get("detail") == taken_text
                    and all(st.get(i, {}).get("status") == "running"
                            and st[i].get("detail") == f"http://127.0.0.1:{ports[i]}/"
                            for i in ("s2", "s3"))
                    and page_row(state, "s1")["actions"] == ["重试", "编辑"]
                    and page_row(state, "s1")["note"] == taken_text
                    and all(page_row(state, i)["actions"] == ["打开", "QR", "停止"]
                            for i in ("s2", "s3"))
                    and state["summary"] == "共 3 个 server，2 个运行中，1 个错误")
        wait_page(program, page_after_launch, LISTEN_HOLD_LIMIT_MS / 1000 + 20,
                  "the page to show one error row and two running rows")
        check(not any("[e2e] launch-not-over" in l for l in program.lines()),
              "the page subscribed only once the program reported the launch's outcome")

        # The tray's items act on the real state: a running server's item stops it.
        menu.click(running["s2"])
        pump(lambda: closed(ports["s2"]), 10, "s2's port to close after its item was clicked")
        pump(lambda: menu.labels() == items(error1, stopped["s2"], running["s3"]), 10,
             lambda: f"s2's item to read stopped, got {menu.labels()}")
        wait_page(program, lambda s: s["statuses"].get("s2", {}).get("status") == "stopped"
                  and page_row(s, "s2")["actions"][0] == "▶ 启动", 10, "s2's row to read stopped")
        menu.click(stopped["s2"])
        pump(lambda: http_body(ports["s2"]), 10, "s2 to answer again after a second click")
        pump(lambda: menu.labels() == items(error1, running["s2"], running["s3"]), 10,
             lambda: f"s2's item to read running again, got {menu.labels()}")

        # Once the port is free, the error item's retry starts the first server.
        holder.close()
        menu.click(error1)
        answer = pump(lambda: http_body(taken), 10, f"s1 to answer on {taken} after the retry")
        check(answer == (200, "<h1>autostart-e2e</h1>"), f"s1's answer {answer}")
        pump(lambda: menu.labels() == items(running["s1"], running["s2"], running["s3"]), 10,
             lambda: f"every item to read running, got {menu.labels()}")
        wait_page(program, lambda s: s["summary"] == "共 3 个 server，3 个运行中", 10,
                  "the summary to count three running servers")

        menu.click("退出 Tollamo", exited=lambda: exits_within(program.proc, 5))
        pump(lambda: program.proc.poll() is not None, 20, "the program to exit")
        check(program.proc.returncode == 0, f"exit status {program.proc.returncode}")
        check(all(closed(p) for p in ports.values()), "a server still listens after quit")
    except Failure:
        print("--- program output (tail)", *program.lines()[-60:], sep="\n", file=sys.stderr)
        raise
    finally:
        holder.close()
        program.kill()


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    home = pathlib.Path(tempfile.mkdtemp(prefix="tollamo-autostart-e2e-"))
    try:
        run(os.path.abspath(sys.argv[1]), home)
        print("[autostart-e2e] ok: page and tray show the launch's outcome; the tray toggles "
              "the real state")
        return 0
    except (Failure, GLib.Error) as e:
        print(f"[autostart-e2e] FAILED: {e}", file=sys.stderr)
        return 1
    finally:
        try:  # tidying up must never fail a test (see tests/e2e/e2e_lib.py)
            shutil.rmtree(home, ignore_errors=True)
        except OSError:
            pass


if __name__ == "__main__":
    sys.exit(main())
