"""Measures the program's start-up: time from exec to the page's first list_servers call (its
error-stream line), and resident memory of the program with its WebKit processes 3 s after
that. Runs itself under a private session bus and a virtual display.

  /usr/bin/python3 tests/gui/measure_startup.py <tollamo> [runs]"""

import os
import statistics
import subprocess
import sys
import tempfile
import time

if os.environ.get("TOLLAMO_GUI_INNER") != "1":
    env = dict(os.environ, TOLLAMO_GUI_INNER="1", GDK_BACKEND="x11")
    sys.exit(subprocess.run(["dbus-run-session", "--", "xvfb-run", "-a", "-s",
                             "-screen 0 1280x800x24", sys.executable, os.path.abspath(__file__),
                             *sys.argv[1:]], env=env).returncode)

exe = sys.argv[1]
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
LINE = "[tollamo] 前端已连接"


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


times, rss_totals, pss_totals = [], [], []
for i in range(runs):
    home = tempfile.mkdtemp(prefix="tollamo-perf-")
    t0 = time.monotonic()
    proc = subprocess.Popen([exe, "--serve", "no-such-entry"], env=dict(os.environ, HOME=home),
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    for line in proc.stderr:
        if line.startswith(LINE):
            times.append((time.monotonic() - t0) * 1000)
            break
    time.sleep(3)
    rows = []
    for p, name in family(proc.pid):
        rows.append((name, kib(f"/proc/{p}/status", "VmRSS:"), kib(f"/proc/{p}/smaps_rollup",
                                                                    "Pss:")))
    rss_totals.append(sum(r[1] for r in rows) / 1024)
    pss_totals.append(sum(r[2] for r in rows) / 1024)
    detail = ", ".join(f"{n} {r / 1024:.0f}/{s / 1024:.0f}" for n, r, s in rows)
    print(f"run {i + 1}: list_servers after {times[-1]:.0f} ms; RSS/PSS MiB: {detail}",
          flush=True)
    proc.kill()
    proc.wait()

print(f"launch to first list_servers: median {statistics.median(times):.0f} ms "
      f"(min {min(times):.0f}, max {max(times):.0f})")
print(f"memory with WebKit processes: RSS median {statistics.median(rss_totals):.0f} MiB, "
      f"PSS median {statistics.median(pss_totals):.0f} MiB")
print("load average:", open("/proc/loadavg").read().split()[:3])
