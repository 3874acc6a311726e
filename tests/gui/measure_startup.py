"""Measures the program's start-up: time from exec to the page's first list_servers call (its
error-stream line), and memory of the program with its WebKit processes 3 s after that. With
--bare, each run also starts the floor (a GTK window with a WebKitGTK view loading a one-line
page, tests/gui/bare_webview.c) and times it to its page script the same way; program and floor
alternate which goes first. Runs itself under a private session bus and a virtual display.

With --window-theme light|dark, each fresh HOME starts with that theme remembered by the window
(as after the user saved it in the page), so the window shows at once instead of waiting
briefly for the desktop's preference.

  /usr/bin/python3 tests/gui/measure_startup.py <tollamo> [runs] [--bare <tollamo_bare_webview>]
      [--window-theme light|dark]"""

import os
import statistics
import subprocess
import sys
import tempfile
import time

if os.environ.get("TOLLAMO_GUI_INNER") != "1":
    sys.dont_write_bytecode = True
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    from xvfb_display import run_on_display
    env = dict(os.environ, TOLLAMO_GUI_INNER="1", GDK_BACKEND="x11")
    sys.exit(run_on_display([sys.executable, os.path.abspath(__file__), *sys.argv[1:]], env,
                            dbus=True))

args = sys.argv[1:]


def option(name):
    if name not in args:
        return None
    i = args.index(name)
    value = args[i + 1]
    del args[i:i + 2]
    return value


bare = option("--bare")
window_theme = option("--window-theme")
exe = args[0]
runs = int(args[1]) if len(args) > 1 else 5
PROGRAM_LINE = "[tollamo] 前端已连接"
BARE_LINE = "[bare] 页面脚本已运行"


def kib(path, key):
    try:
        with open(path) as f:
            for line in f:
                if line.startswith(key):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def family(pid):
    out = subprocess.run(["ps", "-e", "-o", "pid=,ppid=,comm="], capture_output=True,
                         text=True).stdout
    rows = [l.split(None, 2) for l in out.splitlines()]
    pids, changed = {pid}, True
    while changed:
        changed = False
        for p, pp, _ in rows:
            if int(pp) in pids and int(p) not in pids:
                pids.add(int(p))
                changed = True
    names = {int(p): c.strip() for p, _, c in rows}
    return [(p, names.get(p, "?")) for p in sorted(pids)]


def one_run(cmd, line_start):
    """Milliseconds from exec to the marker line (None if it never came), and the memory rows
    (name, RSS KiB, PSS KiB) of the process and its children 3 s later."""
    home = tempfile.mkdtemp(prefix="tollamo-perf-")
    if window_theme:
        os.makedirs(os.path.join(home, ".local/share/tollamo"))
        with open(os.path.join(home, ".local/share/tollamo/window-theme"), "w") as f:
            f.write(window_theme + "\n")
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, ".local/share"),
               XDG_CACHE_HOME=os.path.join(home, ".cache"))
    t0 = time.monotonic()
    proc = subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                            text=True)
    took = None
    for line in proc.stderr:
        if line.startswith(line_start):
            took = (time.monotonic() - t0) * 1000
            break
    time.sleep(3)
    rows = [(name, kib(f"/proc/{p}/status", "VmRSS:"), kib(f"/proc/{p}/smaps_rollup", "Pss:"))
            for p, name in family(proc.pid)]
    proc.kill()
    proc.wait()
    return took, rows


def describe(rows):
    return ", ".join(f"{n} {r / 1024:.0f}/{s / 1024:.0f}" for n, r, s in rows)


results = {"program": ([], [], []), "bare": ([], [], [])}
for i in range(runs):
    order = [("program", [exe, "--serve", "no-such-entry"], PROGRAM_LINE)]
    if bare:
        floor = ("bare", [bare], BARE_LINE)
        order = order + [floor] if i % 2 == 0 else [floor] + order
    for label, cmd, marker in order:
        took, rows = one_run(cmd, marker)
        times, rss, pss = results[label]
        if took is not None:
            times.append(took)
        rss.append(sum(r[1] for r in rows) / 1024)
        pss.append(sum(r[2] for r in rows) / 1024)
        shown = f"{took:.0f} ms" if took is not None else "no marker line"
        print(f"run {i + 1} {label}: page script after {shown}; RSS/PSS MiB: {describe(rows)}",
              flush=True)


def summary(label):
    times, rss, pss = results[label]
    if not times:
        return None
    print(f"{label}: launch to page script: median {statistics.median(times):.0f} ms "
          f"(min {min(times):.0f}, max {max(times):.0f}); memory with WebKit processes: "
          f"RSS median {statistics.median(rss):.0f} MiB, PSS median {statistics.median(pss):.0f} MiB")
    return statistics.median(times)


program_ms = summary("program")
if bare:
    bare_ms = summary("bare")
    if program_ms and bare_ms:
        print(f"program / bare floor: {program_ms / bare_ms:.2f}")
print("load average:", open("/proc/loadavg").read().split()[:3])
