#!/usr/bin/env python3
"""A phone arriving, seen in the QR dialog of the real program's page.

Two network namespaces made here, joined by a veth pair (10.77.x.1 the computer, 10.77.x.2 the
"phone"), carry all traffic. The program (test variant, serve mode with LAN access) runs in the
computer's namespace on a virtual display; a script in its page opens the QR dialog and reports
what it shows. A request on loopback shows nothing; one from the phone's namespace shows its
address and device at once.

Usage (as root, for ip netns): python3 e2e_arrivals.py PROGRAM_WITH_TEST_HOOKS
"""

import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True
HERE = pathlib.Path(__file__).resolve().parent
XVFB_DISPLAY = HERE.parent / "xvfb_display.py"

PAGE_SCRIPT = """
(async () => {
  const say = (key, value) => console.log('[e2e] ' + key + ' ' + JSON.stringify(value));
  for (const end = Date.now() + 60000; Date.now() < end; ) {
    const st = typeof statuses !== 'undefined' && statuses.arr1;
    if (st && st.status === 'running') break;
    await new Promise((r) => setTimeout(r, 50));
  }
  await showQr('arr1');
  say('open', document.getElementById('qr-url').textContent);
  let last = null;
  setInterval(() => {
    const now = document.getElementById('qr-arrivals').textContent;
    if (now !== last) { last = now; say('arrivals', now); }
  }, 50);
})();
"""

REQUEST = ("import sys, urllib.request; "
           "o = urllib.request.build_opener(urllib.request.ProxyHandler({})); "
           "o.addheaders = [('User-Agent', sys.argv[2])]; "
           "print(o.open(sys.argv[1], timeout=10).status)")
IPHONE = ("Mozilla/5.0 (iPhone; CPU iPhone OS 17_4 like Mac OS X) AppleWebKit/605.1.15 "
          "(KHTML, like Gecko) Version/17.4 Mobile/15E148 Safari/604.1")


def sh(*args, check=True):
    return subprocess.run(args, check=check, capture_output=True, text=True, timeout=30)


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    program = os.path.abspath(sys.argv[1])
    if os.geteuid() != 0 or sh("ip", "netns", "list", check=False).returncode != 0:
        print("[arrivals] skipped: ip netns needs root", file=sys.stderr)
        return 77
    tag = f"ta{os.getpid() % 100000}"
    host, phone = f"{tag}-h", f"{tag}-p"
    net = f"10.77.{os.getpid() % 250 + 1}"
    home = pathlib.Path(tempfile.mkdtemp(prefix="tollamo-arrivals-"))
    proc = None
    try:
        for n in (host, phone):
            sh("ip", "netns", "del", n, check=False)
        sh("ip", "netns", "add", host)
        sh("ip", "netns", "add", phone)
        sh("ip", "link", "add", f"{tag}h", "type", "veth", "peer", "name", f"{tag}p")
        sh("ip", "link", "set", f"{tag}h", "netns", host)
        sh("ip", "link", "set", f"{tag}p", "netns", phone)
        sh("ip", "-n", host, "addr", "add", f"{net}.1/24", "dev", f"{tag}h")
        sh("ip", "-n", phone, "addr", "add", f"{net}.2/24", "dev", f"{tag}p")
        for n, dev in ((host, f"{tag}h"), (phone, f"{tag}p")):
            sh("ip", "-n", n, "link", "set", "lo", "up")
            sh("ip", "-n", n, "link", "set", dev, "up")
        sh("ip", "-n", host, "route", "add", "default", "via", f"{net}.2")

        site = home / "site"
        site.mkdir()
        (site / "index.html").write_text("<h1>arrivals</h1>", encoding="utf-8")
        (home / ".httpserver-manager").mkdir()
        (home / ".httpserver-manager" / "config.json").write_text(json.dumps({
            "version": 1,
            "servers": [{"id": "arr1", "name": "到达", "root_dir": str(site), "port": 0}]}),
            encoding="utf-8")
        script = home / "page.js"
        script.write_text(PAGE_SCRIPT, encoding="utf-8")
        env = dict(os.environ, HOME=str(home), GDK_BACKEND="x11", NO_AT_BRIDGE="1",
                   TOLLAMO_TEST_SCRIPT=str(script), DBUS_SESSION_BUS_ADDRESS="disabled:")
        for var in ("XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"):
            env.pop(var, None)
        # The display's socket file reaches into the namespace; the program runs inside it.
        proc = subprocess.Popen(
            [sys.executable, str(XVFB_DISPLAY), "--", "ip", "netns", "exec", host, program,
             "--serve", "到达", "--lan"],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env, start_new_session=True)
        lines = []
        lock = threading.Lock()

        def read():
            for raw in iter(proc.stdout.readline, b""):
                with lock:
                    lines.append(raw.decode("utf-8", "replace").rstrip("\n"))

        threading.Thread(target=read, daemon=True).start()

        def said(key):
            with lock:
                found = [l.split(f"[e2e] {key} ", 1)[1] for l in lines if f"[e2e] {key} " in l]
            return json.loads(found[-1]) if found else None

        def until(f, seconds, what):
            deadline = time.monotonic() + seconds
            while time.monotonic() < deadline:
                value = f()
                if value:
                    return value
                if proc.poll() is not None:
                    break
                time.sleep(0.05)
            with lock:
                tail = "\n".join(lines[-40:])
            raise AssertionError(f"waiting for {what}\n{tail}")

        url = until(lambda: said("open"), 90, "the QR dialog to open")
        assert url.startswith(f"http://{net}.1:"), url
        port = url.rsplit(":", 1)[1].rstrip("/")
        until(lambda: said("arrivals") is not None, 10, "the first report of the dialog")

        # Loopback, inside the computer's namespace: not a phone.
        done = sh("ip", "netns", "exec", host, sys.executable, "-c", REQUEST,
                  f"http://127.0.0.1:{port}/", IPHONE)
        assert done.stdout.strip() == "200", done
        done = sh("ip", "netns", "exec", phone, sys.executable, "-c", REQUEST, url, IPHONE)
        assert done.stdout.strip() == "200", done
        shown = until(lambda: said("arrivals"), 20, "the phone in the dialog")
        assert shown == f"● 已有设备连上：{net}.2 · iPhone", shown
        with lock:
            reports = [l for l in lines if "[e2e] arrivals " in l]
        assert not any("127.0.0.1" in l for l in reports), reports
        print("[arrivals] ok: loopback not shown, the phone's address and device shown in the dialog")
        return 0
    except AssertionError as e:
        print(f"[arrivals] FAILED: {e}", file=sys.stderr)
        return 1
    finally:
        if proc is not None and proc.poll() is None:
            os.killpg(proc.pid, 15)
            try:
                proc.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(proc.pid, 9)
        for n in (host, phone):
            sh("ip", "netns", "del", n, check=False)
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
