"""Runs the real executable for the end-to-end tests: a fresh HOME per run, a virtual display
and a private session bus, stdout read line by line, every wait bounded, and the whole process
group killed whatever happens."""

import json
import os
import queue
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from xvfb_display import VirtualDisplay  # noqa: E402


def config_text(servers):
    """The stored document in the program's own layout (two-space indent, raw UTF-8, no final
    line break), so a rewrite by the program can be compared byte for byte."""
    keys = ["id", "name", "root_dir", "port", "index_file", "auto_start", "lan_access",
            "spa_fallback", "created_at"]
    defaults = {"port": 0, "index_file": "", "auto_start": False, "lan_access": False,
                "spa_fallback": False, "created_at": ""}
    records = [{k: s.get(k, defaults.get(k)) for k in keys} for s in servers]
    return json.dumps({"version": 1, "servers": records}, indent=2, ensure_ascii=False)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Home:
    """A temporary HOME with the config file and site folders."""

    def __init__(self):
        self.path = tempfile.mkdtemp(prefix="tollamo-e2e-")
        self.config_dir = os.path.join(self.path, ".httpserver-manager")
        self.config = os.path.join(self.config_dir, "config.json")

    def folder(self, name, files=None):
        path = os.path.join(self.path, name)
        os.makedirs(path, exist_ok=True)
        for rel, content in (files or {}).items():
            full = os.path.join(path, rel)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "wb") as f:
                f.write(content if isinstance(content, bytes) else content.encode())
        return path

    def write_config(self, servers):
        os.makedirs(self.config_dir, exist_ok=True)
        text = config_text(servers).encode()
        with open(self.config, "wb") as f:
            f.write(text)
        return text

    def read_config(self):
        with open(self.config, "rb") as f:
            return f.read()

    def remove(self):
        # The program's web processes may still be writing below HOME as they end, and
        # Python 3.11's rmtree lets some of the errors that causes through even when told to
        # ignore them: tidying up must never fail a case.
        for _ in range(3):
            try:
                shutil.rmtree(self.path)
                return
            except FileNotFoundError:
                return
            except OSError:
                time.sleep(0.5)


class ProgramOutput:
    """What one launched process printed: stdout line by line (kept in `lines`), stderr kept
    whole. Subclasses start `self.proc` and then call `_start_reading()`, and end it in kill()."""

    def _start_reading(self):
        self.lines = []  # every stdout line so far
        self._queue = queue.Queue()
        self._stderr = []
        threading.Thread(target=self._read, daemon=True).start()
        threading.Thread(target=self._read_err, daemon=True).start()

    @staticmethod
    def _decode(raw):
        # Windows programs end their lines with CR LF.
        return raw.decode("utf-8", "replace").rstrip("\n").rstrip("\r")

    def _read(self):
        for raw in self.proc.stdout:
            self._queue.put(self._decode(raw))
        self._queue.put(None)

    def _read_err(self):
        for raw in self.proc.stderr:
            self._stderr.append(self._decode(raw))

    def stderr_lines(self):
        return list(self._stderr)

    def stderr_tail(self, n=30):
        return "\n".join(self._stderr[-n:])

    def next_line(self, deadline):
        """The next stdout line, or None at the end of output or at the deadline."""
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            return None
        try:
            line = self._queue.get(timeout=remaining)
        except queue.Empty:
            return None
        if line is not None:
            self.lines.append(line)
            print("  | " + line, flush=True)
        else:
            self._queue.put(None)  # keep reporting the end
        return line

    def _no_match_detail(self):
        """Added to the failure of wait_for."""
        return ""

    def wait_for(self, pattern, timeout):
        """Reads lines until one matches `pattern` (a regular expression, whole line)."""
        deadline = time.monotonic() + timeout
        while True:
            line = self.next_line(deadline)
            if line is None:
                raise AssertionError(f"no line matching {pattern!r} within {timeout} s"
                                     + self._no_match_detail())
            if re.fullmatch(pattern, line):
                return line

    def kill(self):
        raise NotImplementedError

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.kill()
        if exc[0] is not None and self._stderr:
            print("stderr of the program:\n" + self.stderr_tail(), file=sys.stderr)
        return False


class Run(ProgramOutput):
    """One launch of the executable under dbus-run-session, on a display of its own. `wrap`
    goes before it all (e.g. "ip netns exec NAME", to run it in a network namespace)."""

    def __init__(self, exe, args, home, wrap=()):
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
                            "XDG_RUNTIME_DIR")}
        env.update(HOME=home.path, GDK_BACKEND="x11", NO_AT_BRIDGE="1", LANG="C.UTF-8")
        self.display = VirtualDisplay()
        cmd = list(wrap) + ["dbus-run-session", "--", exe] + list(args)
        self.args = args
        try:
            self.proc = subprocess.Popen(cmd, env=self.display.environ(env),
                                         stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                         start_new_session=True)
        except BaseException:
            self.display.close()
            raise
        self._start_reading()

    def read_until_exit(self, timeout):
        """Every remaining stdout line and the exit status; fails if the process outlives
        `timeout`."""
        deadline = time.monotonic() + timeout
        while self.next_line(deadline) is not None:
            pass
        try:
            return self.proc.wait(timeout=max(0.1, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            raise AssertionError(f"the process did not end within {timeout} s")

    def program_env(self):
        """DISPLAY and XAUTHORITY of the program itself, read from its process."""
        for pid in _descendants(self.proc.pid):
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    argv0 = f.read().split(b"\0")[0].decode(errors="replace")
                if os.path.basename(argv0) != "tollamo":
                    continue
                with open(f"/proc/{pid}/environ", "rb") as f:
                    pairs = [p.split(b"=", 1) for p in f.read().split(b"\0") if b"=" in p]
                env = {k.decode(): v.decode(errors="replace") for k, v in pairs}
                return {k: env[k] for k in ("DISPLAY", "XAUTHORITY") if k in env}
            except OSError:
                continue
        return {}

    def kill(self):
        if self.proc.poll() is None:
            for sig, wait in ((signal.SIGTERM, 3), (signal.SIGKILL, 3)):
                try:
                    os.killpg(self.proc.pid, sig)
                except ProcessLookupError:
                    break
                try:
                    self.proc.wait(timeout=wait)
                    break
                except subprocess.TimeoutExpired:
                    continue
        else:
            # The launcher has ended; anything it left in its group goes too.
            try:
                os.killpg(self.proc.pid, signal.SIGKILL)
            except (ProcessLookupError, PermissionError):
                pass
        self.display.close()


def _descendants(root):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
            ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        except (OSError, ValueError):
            continue
        children.setdefault(ppid, []).append(int(entry))
    out, todo = [], [root]
    while todo:
        pid = todo.pop()
        for child in children.get(pid, []):
            out.append(child)
            todo.append(child)
    return out


def check_lines(actual, expected):
    """`expected` holds exact texts or compiled patterns; both lists must match one to one."""
    problems = []
    for i in range(max(len(actual), len(expected))):
        got = actual[i] if i < len(actual) else "<missing>"
        want = expected[i] if i < len(expected) else "<none>"
        ok = (want.fullmatch(got) is not None) if isinstance(want, re.Pattern) else got == want
        if not ok:
            shown = want.pattern if isinstance(want, re.Pattern) else want
            problems.append(f"line {i + 1}:\n  want {shown}\n  got  {got}")
    if problems:
        raise AssertionError("unexpected console lines:\n" + "\n".join(problems))


def main(cases):
    """Runs the named cases (all when none is given on the command line after the exe)."""
    exe = sys.argv[1]
    chosen = sys.argv[2:] or list(cases)
    failed = []
    for name in chosen:
        print(f"== {name}", flush=True)
        home = Home()
        try:
            cases[name](exe, home)
            print(f"-- {name}: ok", flush=True)
        except Exception as e:  # report every case, then fail
            failed.append(name)
            print(f"-- {name}: FAILED: {e}", flush=True)
        finally:
            home.remove()
    if failed:
        print("failed: " + ", ".join(failed), flush=True)
        sys.exit(1)
