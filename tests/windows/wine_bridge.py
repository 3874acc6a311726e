#!/usr/bin/env python3
"""The page bridge of the Windows program under wine, attacked from Linux on 127.0.0.1.

The program's window is opened on its page with the token in the address; the browser stand-in
records that address, and this script plays the page. Each attack tries to remove a server
through the bridge without the right to: no token, a wrong token, a foreign Origin, the origin
of another loopback port, no Origin, a foreign Host, a command sent before the token, and an
older window once a newer one connected. After each, the config file must be byte for byte
what it was, and the real page's connection must still work. A token of an earlier run, as the
window's browser profile keeps it in its history, opens nothing in a later run. And the page is
told when the program ends, so its window does not outlive it looking alive.

Usage (from scripts/test-windows.sh, which starts the wine session and its display):
  python3 wine_bridge.py TOLLAMO_EXE [CASE...]"""

import base64
import json
import os
import re
import socket
import struct
import time

from wine_lib import HERE, Run, free_port, http, main

STARTUP = 90  # seconds for wine and the program to be up, on a loaded machine
ANSWER = 20  # seconds for one answer of the program under wine on a loaded machine
SOCKET_PATH = "/.tollamo/bridge"
CLOSE_REPLACED = 4001
CLOSE_ENDED = 4002
CLOSE_REFUSED = 4003
ICON = HERE.parents[1] / "resources" / "tollamo.ico"


class WebSocket:
    """A WebSocket client with every header under the test's control (the standard library has
    none). `status` is the handshake's HTTP status; only after 101 can frames be exchanged."""

    def __init__(self, port, origin, host=None, path=SOCKET_PATH):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=ANSWER)
        key = base64.b64encode(os.urandom(16)).decode()
        head = [f"GET {path} HTTP/1.1", f"Host: {host or f'127.0.0.1:{port}'}",
                "Upgrade: websocket", "Connection: Upgrade", f"Sec-WebSocket-Key: {key}",
                "Sec-WebSocket-Version: 13"]
        if origin is not None:
            head.append(f"Origin: {origin}")
        self.sock.sendall(("\r\n".join(head) + "\r\n\r\n").encode())
        self.buffer = b""
        while b"\r\n\r\n" not in self.buffer:
            chunk = self.sock.recv(4096)
            if not chunk:
                break
            self.buffer += chunk
        head_end = self.buffer.find(b"\r\n\r\n")
        status_line = self.buffer.split(b"\r\n", 1)[0].decode(errors="replace")
        m = re.match(r"HTTP/1\.1 (\d{3})", status_line)
        self.status = int(m.group(1)) if m else None
        self.buffer = self.buffer[head_end + 4:] if head_end >= 0 else b""
        self.close_code = None

    def send(self, message):
        payload = json.dumps(message).encode()
        mask = os.urandom(4)
        n = len(payload)
        if n < 126:
            head = struct.pack("!BB", 0x81, 0x80 | n)
        elif n < 65536:
            head = struct.pack("!BBH", 0x81, 0x80 | 126, n)
        else:
            head = struct.pack("!BBQ", 0x81, 0x80 | 127, n)
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        try:
            self.sock.sendall(head + mask + masked)
        except OSError:
            pass  # the program may have closed already; what it did is checked elsewhere

    def _take(self, n, deadline):
        while len(self.buffer) < n:
            self.sock.settimeout(max(0.01, deadline - time.monotonic()))
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError
            self.buffer += chunk
        data, self.buffer = self.buffer[:n], self.buffer[n:]
        return data

    def receive(self, timeout=ANSWER):
        """The next message as a dict, or None once the socket closed (close_code then says
        how); fails at the deadline."""
        deadline = time.monotonic() + timeout
        try:
            while True:
                first, second = self._take(2, deadline)
                n = second & 0x7F
                if n == 126:
                    n = struct.unpack("!H", self._take(2, deadline))[0]
                elif n == 127:
                    n = struct.unpack("!Q", self._take(8, deadline))[0]
                payload = self._take(n, deadline)
                opcode = first & 0x0F
                if opcode == 0x8:
                    self.close_code = struct.unpack("!H", payload[:2])[0] if n >= 2 else 1005
                    return None
                if opcode == 0x1:
                    return json.loads(payload.decode())
        except EOFError:
            return None
        except (socket.timeout, TimeoutError):
            raise AssertionError(f"no message within {timeout} s")
        except ConnectionResetError:
            return None

    def until_closed(self, timeout=ANSWER):
        """Reads to the end; every message that came first."""
        messages = []
        while True:
            msg = self.receive(timeout)
            if msg is None:
                return messages
            messages.append(msg)

    def call(self, call_id, cmd, args):
        self.send({"t": "call", "id": call_id, "cmd": cmd, "args": json.dumps(args)})

    def reply(self, call_id):
        while True:
            msg = self.receive()
            assert msg is not None, f"closed ({self.close_code}) before the reply to {call_id}"
            if msg.get("t") == "reply" and msg.get("id") == call_id:
                return msg

    def close(self):
        self.sock.close()


class Page:
    """The program's page address, from the window it opened."""

    def __init__(self, url):
        m = re.fullmatch(r"(http://127\.0\.0\.1:(\d+))/[^#]*#token=([0-9a-f]{32})", url)
        assert m, f"unexpected window address {url}"
        self.origin, self.port, self.token = m.group(1), int(m.group(2)), m.group(3)

    def socket(self, origin="page", host=None):
        return WebSocket(self.port, self.origin if origin == "page" else origin, host)

    def connect(self):
        """An authenticated connection, as the real page makes it."""
        ws = self.socket()
        assert ws.status == 101, f"handshake answered {ws.status}"
        ws.send({"t": "auth", "token": self.token})
        msg = ws.receive()
        assert msg == {"t": "ready"}, f"after the token: {msg} (close {ws.close_code})"
        return ws

    def server_ids(self):
        ws = self.connect()
        try:
            ws.call(1, "list_servers", {})
            msg = ws.reply(1)
            assert msg.get("ok"), msg
            return [s["id"] for s in json.loads(msg["value"])]
        finally:
            ws.close()


def attacks(exe, home):
    """Every attack is refused, nothing is removed, and the page's own connection still works;
    a newer window replaces the older one."""
    site = home.folder("site", {"index.html": "x"})
    config = home.write_config([{"id": "s1", "name": "站点", "root_dir": site,
                                 "port": free_port()}])
    with Run(exe, []) as run:
        page = Page(home.app_window.url(home.app_window.wait_launches(1, STARTUP, run)[0]))
        assert page.server_ids() == ["s1"]
        other_origin = f"http://127.0.0.1:{free_port()}"
        wrong_token = format(int(page.token, 16) ^ 1, "032x")
        remove = {"t": "call", "id": 7, "cmd": "remove_server", "args": json.dumps({"id": "s1"})}

        # Refused at the handshake: nothing can be sent at all.
        handshakes = [
            ("foreign Origin", "http://evil.example", None),
            ("another loopback port's page", other_origin, None),
            ("localhost as Origin", f"http://localhost:{page.port}", None),
            ("no Origin", None, None),
            ("foreign Host", "page", f"evil.example:{page.port}"),
            ("Host without the port", "page", "127.0.0.1"),
        ]
        for name, origin, host in handshakes:
            ws = page.socket(origin, host)
            try:
                assert ws.status == 403, f"{name}: handshake answered {ws.status}"
            finally:
                ws.close()

        # Past the handshake, but without the right token first: refused, and nothing runs.
        sessions = [
            ("no token", [remove]),
            ("a wrong token", [{"t": "auth", "token": wrong_token}, remove]),
            ("an empty token", [{"t": "auth", "token": ""}, remove]),
            ("a shortened token", [{"t": "auth", "token": page.token[:31]}, remove]),
        ]
        for name, messages in sessions:
            ws = page.socket()
            try:
                assert ws.status == 101, f"{name}: handshake answered {ws.status}"
                for message in messages:
                    ws.send(message)
                seen = ws.until_closed()
                assert ws.close_code == CLOSE_REFUSED, f"{name}: closed with {ws.close_code}"
                assert not any(m.get("t") in ("ready", "reply") for m in seen), (name, seen)
            finally:
                ws.close()
            assert home.read_config() == config, f"{name}: the config file changed"

        # A command before the token, then the token: the command never runs, whether the
        # socket is refused or goes on once the token came.
        ws = page.socket()
        try:
            ws.send(remove)
            ws.send({"t": "auth", "token": page.token})
            seen = []
            while True:
                msg = ws.receive()
                if msg is None:
                    assert ws.close_code == CLOSE_REFUSED, f"closed with {ws.close_code}"
                    break
                seen.append(msg)
                if msg == {"t": "ready"}:
                    ws.call(8, "list_servers", {})
                    seen.append(ws.reply(8))
                    break
            assert not any(m.get("t") == "reply" and m.get("id") == 7 for m in seen), seen
        finally:
            ws.close()
        assert home.read_config() == config, "a command sent before the token ran"

        # The page itself: plain requests from elsewhere are refused too.
        for name, headers in [("foreign Host", {"Host": "evil.example"}),
                              ("foreign Origin", {"Origin": "http://evil.example"}),
                              ("another port's Origin", {"Origin": other_origin})]:
            status = http(f"http://127.0.0.1:{page.port}/", headers=headers)[0]
            assert status == 403, f"page request with {name}: {status}"
        assert http(f"http://127.0.0.1:{page.port}/")[0] == 200
        # The window's icon, where the page names it and browsers look for it: the program's.
        status, headers, body = http(f"http://127.0.0.1:{page.port}/favicon.ico")
        assert (status, headers.get("content-type")) == (200, "image/x-icon"), (status, headers)
        assert body == ICON.read_bytes(), "the page's icon is not the program's"

        # A newer window replaces the older: the older is closed and can do nothing more.
        older = page.connect()
        newer = page.connect()
        try:
            seen = older.until_closed()
            assert older.close_code == CLOSE_REPLACED, f"the older closed with {older.close_code}"
            assert not any(m.get("t") == "reply" for m in seen), seen
            older.send(remove)
            newer.call(2, "list_servers", {})
            assert [s["id"] for s in json.loads(newer.reply(2)["value"])] == ["s1"]
        finally:
            older.close()
            newer.close()
        assert home.read_config() == config, "the replaced window's command ran"
        assert page.server_ids() == ["s1"]


def earlier_token(exe, home):
    """The token of a run that ended opens nothing in the next run: not on the next run's port
    (the one a page restored from the profile's history would reach, should the port repeat)."""
    site = home.folder("site", {"index.html": "x"})
    config = home.write_config([{"id": "s1", "name": "站点", "root_dir": site,
                                 "port": free_port()}])
    with Run(exe, []) as run:
        earlier = Page(home.app_window.url(home.app_window.wait_launches(1, STARTUP, run)[0]))
        assert earlier.server_ids() == ["s1"]
    with Run(exe, []) as run:
        now = Page(home.app_window.url(home.app_window.wait_launches(2, STARTUP, run)[1]))
        assert now.token != earlier.token
        ws = now.socket()
        try:
            assert ws.status == 101, f"handshake answered {ws.status}"
            ws.send({"t": "auth", "token": earlier.token})
            ws.send({"t": "call", "id": 7, "cmd": "remove_server", "args": json.dumps({"id": "s1"})})
            seen = ws.until_closed()
            assert ws.close_code == CLOSE_REFUSED, f"closed with {ws.close_code}"
            assert not any(m.get("t") in ("ready", "reply") for m in seen), seen
        finally:
            ws.close()
        assert home.read_config() == config, "the earlier token removed a server"
        assert now.server_ids() == ["s1"]


def the_end_is_told(exe, home):
    """When the program ends, the open page hears "closing" and its socket closes for good (not a
    gap a reload would close); the program then ends with 0."""
    home.write_config([])
    with Run(exe, []) as run:
        page = Page(home.app_window.url(home.app_window.wait_launches(1, STARTUP, run)[0]))
        ws = page.connect()
        try:
            # The page's own way to end the program (the self-test's last command).
            ws.call(1, "selftest_done", {})
            seen = ws.until_closed()
            assert ws.close_code == CLOSE_ENDED, f"closed with {ws.close_code}; {seen}"
            assert seen[-1:] == [{"t": "closing"}], seen
        finally:
            ws.close()
        status = run.wait_exit(STARTUP)
        assert status == 0, f"exit status {status}\n{run.stderr_tail()}"


if __name__ == "__main__":
    main({"attacks": attacks, "earlier_token": earlier_token,
          "the_end_is_told": the_end_is_told})
