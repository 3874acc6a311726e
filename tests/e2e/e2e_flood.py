#!/usr/bin/env python3
"""A flood of connections at launch: the program runs under a descriptor limit of 1024 (soft
and hard, so it cannot raise it) while a server that starts automatically is flooded with 600
connections from the moment its port opens, as the window, the page and the toolkit threads
are still being set up. The program must keep running, the flooded server must still answer,
and the page's commands, including a config save, must still work."""

import re
import resource
import socket
import threading
import time
import urllib.request

from e2e_lib import Run, free_port, main

LIMIT = 1024
FLOOD = 600
FLOOD_WINDOW = 30  # seconds in which the flood tries to open its connections
HOLD = 4  # seconds the flood is held before the checks
RUN_LIMIT = 150  # seconds for a whole self-test run on a loaded machine


class Flood:
    """Opens up to `count` connections to 127.0.0.1:port as fast as the port allows and holds
    them until closed: three in four ask for the home page and then wait (kept alive), the
    others send a request that never ends."""

    def __init__(self, port, count):
        self.port = port
        self.count = count
        self.sockets = []
        self.first_at = None
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        deadline = time.monotonic() + FLOOD_WINDOW
        while (len(self.sockets) < self.count and not self._stop.is_set()
               and time.monotonic() < deadline):
            s = socket.socket()
            s.settimeout(2)
            try:
                s.connect(("127.0.0.1", self.port))
                if len(self.sockets) % 4 == 3:
                    s.sendall(b"GET / HTTP/1.1\r\nHo")
                else:
                    s.sendall(b"GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
            except OSError:
                s.close()
                time.sleep(0.01)  # not listening yet
                continue
            if self.first_at is None:
                self.first_at = time.monotonic()
            self.sockets.append(s)

    def wait_opened(self):
        self._thread.join(FLOOD_WINDOW + 5)
        return len(self.sockets)

    def close(self):
        self._stop.set()
        self._thread.join(FLOOD_WINDOW + 5)
        for s in self.sockets:
            s.close()


def limit_descriptors():
    """The limit for this process and everything it starts, the program included."""
    resource.setrlimit(resource.RLIMIT_NOFILE, (LIMIT, LIMIT))


def get(port, path="/"):
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    with opener.open(f"http://127.0.0.1:{port}{path}", timeout=10) as r:
        return r.status, r.read()


def flooded_site(home):
    port = free_port()
    site = home.folder("flooded", {"index.html": "<h1>still here</h1>"})
    servers = [
        {"id": "f1", "name": "被淹站点", "root_dir": site, "port": port, "auto_start": True},
        {"id": "b2", "name": "乙站点", "root_dir": home.folder("b", {"index.html": "b"})},
        {"id": "c3", "name": "丙站点", "root_dir": home.folder("c", {"index.html": "c"})},
    ]
    return port, servers


def check_survived(run, port, flood):
    opened = flood.wait_opened()
    assert flood.first_at is not None, "the flooded server never listened"
    print(f"  flood: {opened} connections open", flush=True)
    time.sleep(HOLD)
    assert run.proc.poll() is None, (
        f"the program ended with status {run.proc.returncode}:\n{run.stderr_tail()}")
    assert get(port) == (200, b"<h1>still here</h1>"), "the flooded server did not answer"
    assert "Too many open files" not in run.stderr_tail(200), run.stderr_tail()


def flood_window(exe, home):
    """Window mode: the program outlives the flood and the flooded server answers."""
    limit_descriptors()
    port, servers = flooded_site(home)
    home.write_config(servers)
    with Run(exe, [], home) as run:
        flood = Flood(port, FLOOD)
        try:
            check_survived(run, port, flood)
        finally:
            flood.close()


def flood_selftest_write(exe, home):
    """The writing self-test runs through the flood: the page answers, the commands run and
    both config saves reach the disk."""
    limit_descriptors()
    port, servers = flooded_site(home)
    before = home.write_config(servers)
    with Run(exe, ["--selftest-write"], home) as run:
        flood = Flood(port, FLOOD)
        try:
            print(f"  flood: {flood.wait_opened()} connections open", flush=True)
            assert flood.first_at is not None, "the flooded server never listened"
            status = run.read_until_exit(RUN_LIMIT)
        finally:
            flood.close()
        lines = [l for l in run.lines if l.startswith("[selftest]")]
        assert status == 0, f"exit status {status}\n{run.stderr_tail()}"
        saved = [l for l in lines if re.match(r"\[selftest\] (磁盘校验|已还原原顺序).*一致 ✓", l)]
        assert len(saved) == 2, "config saves not confirmed:\n" + "\n".join(lines)
        assert lines[-1] == "[selftest] === 自检结束 ===", "\n".join(lines)
        assert "Too many open files" not in run.stderr_tail(200), run.stderr_tail()
    assert home.read_config() == before, "the self-test left the config file changed"


if __name__ == "__main__":
    main({"flood_window": flood_window, "flood_selftest_write": flood_selftest_write})
