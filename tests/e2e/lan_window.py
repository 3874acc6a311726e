"""What the window tests on a LAN share: two network namespaces joined by a veth pair (the
computer at NET.1, its default route via the phone at NET.2, and any further phone addresses),
and the real program's window running inside the computer's namespace, with its output read
for the lines a test page script writes ("[e2e] KEY JSON")."""

import json
import os
import pathlib
import subprocess
import sys
import threading
import time

XVFB_DISPLAY = pathlib.Path(__file__).resolve().parent.parent / "xvfb_display.py"


def sh(*args, check=True):
    return subprocess.run(args, check=check, capture_output=True, text=True, timeout=30)


def namespaces_allowed():
    return os.geteuid() == 0 and sh("ip", "netns", "list", check=False).returncode == 0


class LanPair:
    """The computer's and the phone's namespaces, named from `tag`, on the /24 `net`; gone on
    exit. `phone_hosts`: the phone's host numbers (2 first: the computer's gateway)."""

    def __init__(self, tag, net, phone_hosts=(2,)):
        self.tag, self.net = tag, net
        self.host, self.phone = f"{tag}-h", f"{tag}-p"
        self.phone_hosts = phone_hosts

    def __enter__(self):
        tag, net, host, phone = self.tag, self.net, self.host, self.phone
        try:
            self._drop()
            sh("ip", "netns", "add", host)
            sh("ip", "netns", "add", phone)
            sh("ip", "link", "add", f"{tag}h", "type", "veth", "peer", "name", f"{tag}p")
            sh("ip", "link", "set", f"{tag}h", "netns", host)
            sh("ip", "link", "set", f"{tag}p", "netns", phone)
            sh("ip", "-n", host, "addr", "add", f"{net}.1/24", "dev", f"{tag}h")
            for n in self.phone_hosts:
                sh("ip", "-n", phone, "addr", "add", f"{net}.{n}/24", "dev", f"{tag}p")
            for ns, dev in ((host, f"{tag}h"), (phone, f"{tag}p")):
                sh("ip", "-n", ns, "link", "set", "lo", "up")
                sh("ip", "-n", ns, "link", "set", dev, "up")
            sh("ip", "-n", host, "route", "add", "default", "via", f"{net}.{self.phone_hosts[0]}")
        except BaseException:
            self._drop()
            raise
        return self

    def __exit__(self, *exc):
        self._drop()

    def _drop(self):
        for n in (self.host, self.phone):
            sh("ip", "netns", "del", n, check=False)


class WindowInNamespace:
    """The program in window mode with `args`, in namespace `ns`, HOME=`home`, running the page
    script `script` (a file) after each load. The display's socket file reaches into the
    namespace."""

    def __init__(self, program, ns, home, script, args):
        env = dict(os.environ, HOME=str(home), GDK_BACKEND="x11", NO_AT_BRIDGE="1",
                   TOLLAMO_TEST_SCRIPT=str(script), DBUS_SESSION_BUS_ADDRESS="disabled:")
        for var in ("XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"):
            env.pop(var, None)
        self.proc = subprocess.Popen(
            [sys.executable, str(XVFB_DISPLAY), "--", "ip", "netns", "exec", ns, program, *args],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env, start_new_session=True)
        self._lines = []
        self._lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in iter(self.proc.stdout.readline, b""):
            with self._lock:
                self._lines.append(raw.decode("utf-8", "replace").rstrip("\n"))

    def lines(self):
        with self._lock:
            return list(self._lines)

    def said(self, key):
        """The last value the page script wrote for `key`, or None."""
        found = [l.split(f"[e2e] {key} ", 1)[1] for l in self.lines() if f"[e2e] {key} " in l]
        return json.loads(found[-1]) if found else None

    def until(self, f, seconds, what):
        """f()'s first true value within `seconds`; fails early when the program ends."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            value = f()
            if value:
                return value
            if self.proc.poll() is not None:
                break
            time.sleep(0.05)
        tail = "\n".join(self.lines()[-40:])
        raise AssertionError(f"waiting for {what}\n{tail}")

    def stop(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, 15)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, 9)
