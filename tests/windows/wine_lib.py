"""Runs the Windows program under wine for the end-to-end tests.

The caller (scripts/test-windows.sh) has started a wine session in WINEPREFIX on a private X
display (DISPLAY), so every launch here is warm and the tray has a display. The config file is
the real one, under the prefix's profile folder (%USERPROFILE%\\.httpserver-manager); each case
starts with none. Site folders live in a Linux temporary folder that the program sees through
wine's Z: drive. The program's window is a browser app window: the browser is found through the
App Paths registration, as on Windows, and here that registration names app_window.py, which
records each launch and may open the page in headless Chromium.

Every wait is bounded, and whatever a case started is ended by its own process id."""

import json
import os
import pathlib
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "e2e"))
from e2e_lib import ProgramOutput, check_lines, config_text, free_port  # noqa: E402,F401

APP_PATHS = r"HKCU\Software\Microsoft\Windows\CurrentVersion\App Paths"


def wine_env(debug="-all"):
    env = dict(os.environ)
    for var in ("WINEPREFIX", "DISPLAY"):
        if not env.get(var):
            raise SystemExit(f"{var} is not set: run these tests from scripts/test-windows.sh")
    env.update(WINEDEBUG=debug, LANG="C.UTF-8", LC_ALL="C.UTF-8",
               WINEDLLOVERRIDES=env.get("WINEDLLOVERRIDES", "mscoree,mshtml=;winedbg.exe=d;winebrowser.exe=d"))
    return env


def wine_tool(*args, timeout=60, check=True):
    """Runs a wine built-in program (reg, cmd, ...) to its end; its output with CRs removed."""
    done = subprocess.run(["wine", *args], env=wine_env(), capture_output=True, timeout=timeout,
                          stdin=subprocess.DEVNULL)
    if check and done.returncode != 0:
        raise AssertionError(f"wine {' '.join(args)} failed with {done.returncode}: "
                             f"{done.stderr.decode(errors='replace')}")
    return done.stdout.decode("utf-8", "replace").replace("\r", "")


def prefix():
    return pathlib.Path(os.environ["WINEPREFIX"])


def linux_path(windows_path):
    """The Linux path of a drive path inside the prefix (C:\\users\\x -> .../drive_c/users/x)."""
    m = re.fullmatch(r"([A-Za-z]):\\?(.*)", windows_path)
    if not m:
        raise ValueError(f"not a drive path: {windows_path!r}")
    drive = pathlib.Path(os.path.realpath(prefix() / "dosdevices" / (m.group(1).lower() + ":")))
    rest = [p for p in m.group(2).split("\\") if p]
    return drive.joinpath(*rest)


def windows_path(path):
    """The program's name for a Linux path: through the Z: drive, which maps the root."""
    z = os.path.realpath(prefix() / "dosdevices" / "z:")
    if z != "/":
        raise AssertionError(f"the prefix's Z: drive is {z}, not /")
    return "Z:" + os.path.abspath(path).replace("/", "\\")


_profile = None


def profile_folder():
    """The Linux path of %USERPROFILE% in the prefix (asked of wine once)."""
    global _profile
    if _profile is None:
        win = wine_tool("cmd", "/c", "echo %USERPROFILE%").strip().splitlines()[-1]
        _profile = linux_path(win)
    return _profile


def reg_set_default(key, value):
    wine_tool("reg", "add", key, "/ve", "/d", value, "/f")


def reg_delete(key):
    wine_tool("reg", "delete", key, "/f", check=False)


def reg_values(key):
    """{name: data} of a registry key, or None when it does not exist."""
    done = subprocess.run(["wine", "reg", "query", key], env=wine_env(), capture_output=True,
                          timeout=60, stdin=subprocess.DEVNULL)
    if done.returncode != 0:
        return None
    values = {}
    for line in done.stdout.decode("utf-8", "replace").replace("\r", "").splitlines():
        m = re.fullmatch(r"\s{4}(.*?)\s{4}(REG_\w+)\s{4}(.*)", line)
        if m:
            values[m.group(1)] = m.group(3)
    return values


def kill_group(pid, grace=3, proc=None):
    """Ends the process group led by `pid` (one this test started): TERM, then KILL. `proc`, the
    leader when it is this test's own child, is reaped meanwhile: while it stays a zombie the
    group still exists, and each signal's grace would be waited out in full."""
    for sig in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.killpg(pid, sig)
        except (ProcessLookupError, PermissionError):
            return
        deadline = time.monotonic() + grace
        while time.monotonic() < deadline:
            if proc is not None:
                proc.poll()
            try:
                os.killpg(pid, 0)
            except (ProcessLookupError, PermissionError):
                return
            time.sleep(0.05)


class Home:
    """One case's files: the config file under the prefix's profile folder (none at first),
    site folders in a Linux temporary folder, and the browser stand-in's records."""

    def __init__(self):
        self.path = pathlib.Path(tempfile.mkdtemp(prefix="tollamo-wine-"))
        self.config_dir = profile_folder() / ".httpserver-manager"
        self.config = self.config_dir / "config.json"
        shutil.rmtree(self.config_dir, ignore_errors=True)

    def folder(self, name, files=None):
        """A site folder with `files` ({relative path: text or bytes}); its Windows path."""
        path = self.path / name
        path.mkdir(parents=True, exist_ok=True)
        for rel, content in (files or {}).items():
            full = path / rel
            full.parent.mkdir(parents=True, exist_ok=True)
            full.write_bytes(content if isinstance(content, bytes) else content.encode())
        return windows_path(path)

    def write_config(self, servers):
        self.config_dir.mkdir(parents=True, exist_ok=True)
        text = config_text(servers).encode()
        self.config.write_bytes(text)
        return text

    def read_config(self):
        return self.config.read_bytes()

    def remove(self):
        shutil.rmtree(self.config_dir, ignore_errors=True)
        shutil.rmtree(self.path, ignore_errors=True)


class AppWindow:
    """The browser the program opens its window with: app_window.py registered under App Paths
    as msedge.exe. Each launch appends its arguments to a record; with `open_page` it then
    opens the page in headless Chromium, in a process group of its own."""

    def __init__(self, home, open_page):
        self.dir = home.path / "browser"
        self.dir.mkdir()
        self.exe = self.dir / "msedge.exe"
        shutil.copyfile(HERE / "app_window.py", self.exe)
        self.exe.chmod(0o755)
        self.record = self.dir / "launches.jsonl"
        self.settings = {"record": str(self.record), "open_page": open_page,
                         "chromium": os.environ.get("TOLLAMO_CHROMIUM", "/usr/bin/chromium"),
                         "profiles": str(self.dir)}
        self._write_settings()
        # Chrome, if some test before registered one, must not be preferred over this.
        reg_delete(APP_PATHS + r"\chrome.exe")
        reg_set_default(APP_PATHS + r"\msedge.exe", windows_path(self.exe))

    def _write_settings(self):
        (self.dir / "msedge.json").write_text(json.dumps(self.settings))

    def open_pages(self, on=True):
        """From the next launch on, open the page in headless Chromium (or only record)."""
        self.settings["open_page"] = on
        self._write_settings()

    def launches(self):
        """[{"args": [...], "pid": n}] in launch order."""
        if not self.record.exists():
            return []
        return [json.loads(line) for line in self.record.read_text().splitlines() if line]

    def url(self, launch):
        args = [a for a in launch["args"] if a.startswith("--app=")]
        if len(args) != 1:
            raise AssertionError(f"not one --app argument: {launch['args']}")
        return args[0][len("--app="):]

    def wait_launches(self, n, timeout, run=None):
        """The record once it holds `n` launches; fails at the deadline or when `run` ended."""
        deadline = time.monotonic() + timeout
        while True:
            found = self.launches()
            if len(found) >= n:
                return found
            if run is not None and run.proc.poll() is not None:
                raise AssertionError(f"the program ended with {run.proc.returncode} before "
                                     f"opening its window {n} time(s)\n{run.stderr_tail()}")
            if time.monotonic() > deadline:
                raise AssertionError(f"{len(found)} window launch(es) within {timeout} s, "
                                     f"expected {n}")
            time.sleep(0.05)

    def close(self):
        for launch in self.launches():
            if launch.get("pid"):
                kill_group(launch["pid"])
        reg_delete(APP_PATHS + r"\msedge.exe")


class Run(ProgramOutput):
    """One launch of a Windows program under wine: stdout read line by line (CRs removed),
    stderr kept, and the process group ended whatever happens."""

    def __init__(self, exe, args, debug="-all", unset=(), cwd=None):
        """`unset`: variables the program must not see (DISPLAY: no display for it)."""
        self.exe = exe
        self.args = args
        env = {k: v for k, v in wine_env(debug).items() if k not in unset}
        self.proc = subprocess.Popen(["wine", str(exe), *args], env=env, cwd=cwd,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, start_new_session=True)
        self._start_reading()

    def wait_exit(self, timeout):
        """The exit status; fails if the process outlives `timeout`. The output read so far
        stays in `lines` (reads on until the end of output, bounded by the same deadline)."""
        deadline = time.monotonic() + timeout
        try:
            status = self.proc.wait(timeout=max(0.1, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            raise AssertionError(f"the process did not end within {timeout} s")
        while self.next_line(min(deadline, time.monotonic() + 5)) is not None:
            pass
        return status

    def _no_match_detail(self):
        return f" (exit {self.proc.poll()})\n{self.stderr_tail()}"

    def stderr_tail(self, n=30):
        lines = [l for l in self._stderr if ":trace:" not in l]
        return "\n".join(lines[-n:])

    def kill(self):
        if self.proc.poll() is None:
            kill_group(self.proc.pid, proc=self.proc)
        else:
            kill_group(self.proc.pid, grace=0.5, proc=self.proc)
        try:
            self.proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            pass


def http(url, method="GET", headers=None, timeout=10):
    """(status, headers as a lower-case dict, body) of one request, errors included."""
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    request = urllib.request.Request(url, method=method, headers=headers or {})
    try:
        with opener.open(request, timeout=timeout) as r:
            return r.status, {k.lower(): v for k, v in r.headers.items()}, r.read()
    except urllib.error.HTTPError as e:
        return e.code, {k.lower(): v for k, v in e.headers.items()}, e.read()


def until(condition, timeout, what):
    """Polls `condition` until it returns something true; fails after `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            what = what() if callable(what) else what
            raise AssertionError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(0.05)


def visible_tray():
    """The X window of wine's system tray while it shows any icon, else None."""
    ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Wine System Tray$"],
                         capture_output=True, text=True, timeout=30).stdout.split()
    return int(ids[0]) if ids else None


def tray_empty():
    """Whether wine's tray shows no icon: an icon leaves once its program is gone, so this
    also tells that wine has finished with the programs that ended."""
    return visible_tray() is None


def connects(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=2):
            return True
    except OSError:
        return False


def main(cases):
    """Runs the named cases (all when none is given after the exe on the command line)."""
    exe = sys.argv[1]
    chosen = sys.argv[2:] or list(cases)
    failed = []
    for name in chosen:
        print(f"== {name}", flush=True)
        started = time.monotonic()
        home = Home()
        home.app_window = None
        try:
            # Registered for every case: a window opened through wine's default browser would
            # reach a browser of the Linux desktop.
            home.app_window = AppWindow(home, open_page=False)
            cases[name](exe, home)
            print(f"-- {name}: ok ({time.monotonic() - started:.1f} s)", flush=True)
        except Exception as e:  # report every case, then fail
            failed.append(name)
            print(f"-- {name}: FAILED: {e}", flush=True)
        finally:
            if home.app_window is not None:
                home.app_window.close()
            home.remove()
    if failed:
        print("failed: " + ", ".join(failed), flush=True)
        sys.exit(1)
