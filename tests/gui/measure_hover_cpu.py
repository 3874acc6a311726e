"""Measures what pointing at the page costs: the CPU time of the program's WebKitWebProcess while
the pointer rests on the event log and on the scrolling part of each dialog (editor, QR, help),
compared with resting on the header, and, for each place, over the same time just before with
the pointer away (what showing the place costs by itself). Runs the test build of the real program under a virtual
display (software rendering, as on many virtual machines and remote desktops) and a private
session bus; a page script opens each dialog in turn and reports where to point; the pointer is
moved with xdotool; CPU comes from /proc/PID/stat.

  /usr/bin/python3 tests/gui/measure_hover_cpu.py <tollamo_testhooks> [seconds] [WxH ...]

Default: 8 seconds per place, at 1024x640 and 860x520. Prints one line per place and size.
Not a test: the figures depend on the machine and its load."""

import json
import os
import re
import subprocess
import sys
import tempfile
import threading
import time

if os.environ.get("TOLLAMO_GUI_INNER") != "1":
    env = dict(os.environ, TOLLAMO_GUI_INNER="1", GDK_BACKEND="x11", NO_AT_BRIDGE="1")
    env.pop("WAYLAND_DISPLAY", None)
    # The session bus and its portals chatter on the error stream; the findings go to stdout.
    # Raised priority (as root), so that other work on the machine does not cap the figures.
    nice = ["nice", "-n", "-10"] if os.geteuid() == 0 else []
    helper = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "xvfb_display.py")
    sys.exit(subprocess.run([*nice, sys.executable, helper, "--dbus", "--", sys.executable,
                             os.path.abspath(__file__), *sys.argv[1:]], env=env,
                            stderr=subprocess.DEVNULL, timeout=900).returncode)

exe = sys.argv[1]
seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 8.0
sizes = [tuple(map(int, s.split("x"))) for s in sys.argv[3:]] or [(1024, 640), (860, 520)]
TICK = os.sysconf("SC_CLK_TCK")

# Runs in the page after it has loaded. For each place: get it ready, report the point to rest
# on, wait for the key "n" from the harness, put things back. The whole round once per size.
PAGE_SCRIPT = r"""
(async () => {
  const say = (what) => console.log('[hover] ' + JSON.stringify(what));
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const nextKey = () => new Promise((resolve) => {
    const on = (e) => {
      if (e.key !== 'n') return;
      e.stopImmediatePropagation();
      e.preventDefault();
      window.removeEventListener('keydown', on, true);
      resolve();
    };
    window.addEventListener('keydown', on, true);
  });
  // The right edge of a scrolling box, where its scrollbar shows, half-way down.
  const edgeOf = (el) => {
    const r = el.getBoundingClientRect();
    return { x: Math.round(r.right - 5), y: Math.round(r.top + r.height / 2) };
  };
  const settled = () => Promise.race([
    Promise.all(document.getAnimations().map((a) => a.finished.catch(() => {}))), sleep(1500)]);
  for (let i = 0; i < 300 && !document.getElementById('log').childElementCount; i++) await sleep(50);
  // A log long enough to scroll.
  for (let i = 1; i <= 14; i++) log('测量用日志行 ' + i);
  // A running server for the QR dialog.
  const id = servers[0].id;
  startServer(id);
  for (let i = 0; i < 100 && !(statuses[id] && statuses[id].status === 'running'); i++) await sleep(100);
  const places = [
    { name: 'header (nothing open)', open: () => {}, target: () => document.querySelector('.brand-text'), close: () => {} },
    { name: 'event log', open: () => {}, target: () => document.getElementById('log'), close: () => {} },
    { name: 'editor', open: () => openModal(servers[0]),
      target: () => document.querySelector('#modal-backdrop .modal-body') || document.querySelector('#modal-backdrop .modal'),
      close: () => closeModal() },
    { name: 'QR dialog', open: () => showQr(id),
      target: () => document.querySelector('#qr-backdrop .modal-body') || document.querySelector('#qr-backdrop .modal'),
      close: () => closeQr() },
    { name: 'help', open: () => openHelp(), target: () => document.querySelector('.help-body'), close: () => closeHelp() },
  ];
  for (let round = 0; round < ROUNDS; round++) {
    for (const p of places) {
      await p.open();
      await sleep(300);
      await settled();
      const el = p.target();
      const box = el.getBoundingClientRect();
      say({ name: p.name, point: edgeOf(el), scrolls: el.scrollHeight > el.clientHeight,
        viewport: [innerWidth, innerHeight], box: [Math.round(box.width), Math.round(box.height)] });
      await nextKey();
      p.close();
    }
  }
  say({ name: 'done' });
})().catch((e) => console.log('[hover] ' + JSON.stringify({ name: 'crashed', error: String(e) })));
"""


def fail(text):
    print("FAIL:", text, flush=True)
    sys.exit(1)


def run(cmd, timeout=10):
    return subprocess.run(cmd, capture_output=True, text=True, timeout=timeout)


def web_process(pid):
    out = run(["ps", "-e", "-o", "pid=,ppid=,comm="]).stdout
    rows = [l.split(None, 2) for l in out.splitlines()]
    family, changed = {pid}, True
    while changed:
        changed = False
        for p, pp, _ in rows:
            if int(pp) in family and int(p) not in family:
                family.add(int(p))
                changed = True
    for p, _, comm in rows:
        if int(p) in family and comm.strip().startswith("WebKitWebProces"):
            return int(p)
    return None


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime + stime


def measure(pid, seconds):
    """The share of one core the process used over `seconds`, with the share of each second."""
    t0, c0 = time.monotonic(), cpu_ticks(pid)
    samples, last_t, last_c = [], t0, c0
    while last_t - t0 < seconds - 1e-3:
        time.sleep(min(1.0, seconds - (last_t - t0)))
        t, c = time.monotonic(), cpu_ticks(pid)
        samples.append((c - last_c) / TICK / (t - last_t) * 100)
        last_t, last_c = t, c
    share = (last_c - c0) / TICK / (last_t - t0) * 100
    return f"{share:.0f}% of a core (each second: {' '.join(f'{v:.0f}' for v in samples)})"


def main():
    home = tempfile.mkdtemp(prefix="tollamo-hover-")
    site = os.path.join(home, "site")
    os.makedirs(site)
    with open(os.path.join(site, "index.html"), "w") as f:
        f.write("<p>hover</p>")
    os.makedirs(os.path.join(home, ".httpserver-manager"))
    servers = [{"id": "h1", "name": "测量站点", "root_dir": site, "port": 0, "index_file": "",
                "auto_start": False, "lan_access": False, "spa_fallback": False,
                "created_at": "2024-05-01T08:00:00Z"}]
    with open(os.path.join(home, ".httpserver-manager", "config.json"), "w") as f:
        json.dump({"version": 1, "servers": servers}, f, ensure_ascii=False)
    script = os.path.join(home, "hover.js")
    with open(script, "w") as f:
        f.write(PAGE_SCRIPT.replace("ROUNDS", str(len(sizes))))

    env = dict(os.environ, HOME=home, TOLLAMO_TEST_SCRIPT=script,
               XDG_DATA_HOME=os.path.join(home, ".local/share"),
               XDG_CACHE_HOME=os.path.join(home, ".cache"))
    proc = subprocess.Popen([exe], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            start_new_session=True)
    lines = []
    lock = threading.Lock()

    # The page's console lines come on one of the two streams, depending on the WebKit build.
    def read(stream):
        for raw in iter(stream.readline, b""):
            text = raw.decode("utf-8", "replace")
            m = re.search(r"\[hover\] (\{.*\})", text)
            if m:
                with lock:
                    lines.append(json.loads(m.group(1)))
    for stream in (proc.stdout, proc.stderr):
        threading.Thread(target=read, args=(stream,), daemon=True).start()

    def next_report(timeout=60):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            with lock:
                if lines:
                    return lines.pop(0)
            time.sleep(0.1)
        fail("no report from the page within %d s" % timeout)

    try:
        win = None
        for _ in range(200):
            ids = run(["xdotool", "search", "--all", "--pid", str(proc.pid), "--name",
                       "HTTP Server"]).stdout.split()
            if ids:
                win = ids[0]
                break
            time.sleep(0.1)
        if not win:
            fail("no window")
        web = None
        for _ in range(100):
            web = web_process(proc.pid)
            if web:
                break
            time.sleep(0.1)
        # Past the start-up work: until the web process has been quiet for two seconds.
        end = time.monotonic() + 60
        quiet_since, c_prev = time.monotonic(), cpu_ticks(web)
        while time.monotonic() < end and time.monotonic() - quiet_since < 2:
            time.sleep(0.5)
            c = cpu_ticks(web)
            if (c - c_prev) / TICK / 0.5 > 0.05:  # above 5% of a core
                quiet_since = time.monotonic()
            c_prev = c
        print(f"web process {web} (nice {os.getpriority(os.PRIO_PROCESS, web)}); "
              f"{seconds:g} s per place; load average "
              f"{' '.join(open('/proc/loadavg').read().split()[:3])}", flush=True)
        for width, height in sizes:
            run(["xdotool", "windowsize", "--sync", win, str(width), str(height)])
            geo = run(["xwininfo", "-id", win]).stdout
            ox = int(re.search(r"Absolute upper-left X:\s+(-?\d+)", geo).group(1))
            oy = int(re.search(r"Absolute upper-left Y:\s+(-?\d+)", geo).group(1))
            away = [str(ox + 2), str(oy + height - 2)]  # the status bar's left end
            run(["xdotool", "mousemove", *away])
            time.sleep(1)
            while True:
                report = next_report()
                if report["name"] in ("done", "crashed"):
                    if report["name"] == "crashed":
                        fail(report["error"])
                    break
                x, y = ox + report["point"]["x"], oy + report["point"]["y"]
                vw, vh = report["viewport"]
                # First with the pointer away, then resting on the place after coming in from
                # the left, as a hand would.
                parked = measure(web, seconds)
                for dx in (60, 30, 0):
                    run(["xdotool", "mousemove", str(max(0, x - dx)), str(y)])
                    time.sleep(0.05)
                hovered = measure(web, seconds)
                print(f"{vw}x{vh} {report['name']}: pointing {hovered} | just shown, pointer "
                      f"away {parked} (scrolls: {str(report['scrolls']).lower()})", flush=True)
                run(["xdotool", "mousemove", *away])
                time.sleep(1)
                run(["xdotool", "windowfocus", "--sync", win])
                run(["xdotool", "key", "n"])
                if report["name"] == "help":
                    break
        print("load average after:", " ".join(open("/proc/loadavg").read().split()[:3]))
    finally:
        try:
            os.killpg(proc.pid, 9)
        except ProcessLookupError:
            pass
        proc.wait(timeout=10)


main()
