"""A private virtual X display for the tests and for scripts/run.sh.

Xvfb is started with -displayfd: the server itself takes a display number that is free and
writes it to a pipe once it accepts connections. Programs starting displays at the same time
therefore never race for a number, as guessing one from the lock files in /tmp does. And with
-noreset: by default the server resets itself whenever its last client leaves, and a client that
connects meanwhile (a program starting while a test's xdotool call ends) is refused. The wait
for the number is bounded; the server is ended when the display is closed and, should the
process that started it die first, by the kernel (PR_SET_PDEATHSIG).

As a module:
    with VirtualDisplay() as display:
        subprocess.run(cmd, env=display.environ(os.environ))
    run_on_display(cmd, env, dbus=True, timeout=170)   # the exit status of cmd

As a command:
    python3 tests/xvfb_display.py [--dbus] [--screen WxHxD] -- PROGRAM ARGS...
runs PROGRAM on a new display (with --dbus: inside a private session bus from
dbus-run-session) and exits with its status.
"""

import ctypes
import os
import select
import signal
import subprocess
import sys
import tempfile
import time

SCREEN = "1280x800x24"
# A loaded two-core machine can take seconds to start an X server; a broken one never does.
START_LIMIT = 60


class DisplayError(RuntimeError):
    pass


def _die_with_parent():
    """Runs in the child between fork and exec: SIGTERM when the parent thread ends."""
    try:
        ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG
    except (OSError, AttributeError):
        pass


class VirtualDisplay:
    """One Xvfb server on a number it picked itself. `name` is the value for DISPLAY.

    Start it from a thread that outlives it: the kernel ends the server with the thread that
    started it."""

    def __init__(self, screen=SCREEN, limit=START_LIMIT):
        self._log = tempfile.TemporaryFile()
        read_end, write_end = os.pipe()
        try:
            try:
                self.proc = subprocess.Popen(
                    ["Xvfb", "-displayfd", str(write_end), "-screen", "0", screen,
                     "-nolisten", "tcp", "-noreset"],
                    pass_fds=(write_end,), stdin=subprocess.DEVNULL,
                    stdout=subprocess.DEVNULL, stderr=self._log, preexec_fn=_die_with_parent)
            except FileNotFoundError:
                raise DisplayError("Xvfb not found: install the package xvfb") from None
            os.close(write_end)
            write_end = -1
            number = self._read_number(read_end, limit)
        except BaseException:
            if write_end >= 0:
                os.close(write_end)
            os.close(read_end)
            if hasattr(self, "proc"):
                self.close()
            raise
        os.close(read_end)
        self.number = number
        self.name = f":{number}"

    def _read_number(self, fd, limit):
        text = b""
        deadline = time.monotonic() + limit
        while not text.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0:
                raise DisplayError(f"Xvfb did not report its display within {limit} s"
                                   + self._log_tail())
            ready, _, _ = select.select([fd], [], [], left)
            if not ready:
                continue
            chunk = os.read(fd, 64)
            if not chunk:
                status = self.proc.wait(timeout=10)
                raise DisplayError(f"Xvfb ended (status {status}) before it reported a display"
                                   + self._log_tail())
            text += chunk
        try:
            return int(text.strip())
        except ValueError:
            raise DisplayError(f"Xvfb reported {text!r} as its display") from None

    def _log_tail(self):
        self._log.seek(0)
        tail = self._log.read().decode("utf-8", "replace").strip().splitlines()[-8:]
        return ("; its output:\n  " + "\n  ".join(tail)) if tail else ""

    def environ(self, base=None):
        """A copy of `base` (default: this process's environment) that points X clients at
        this display, and GTK at X rather than at a Wayland session of the caller."""
        env = dict(os.environ if base is None else base)
        env["DISPLAY"] = self.name
        for name in ("WAYLAND_DISPLAY", "XAUTHORITY"):
            env.pop(name, None)
        return env

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(timeout=10)
        self._log.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False


def run_on_display(cmd, env=None, dbus=False, timeout=None, screen=SCREEN):
    """Runs `cmd` on a new display (inside a private session bus when `dbus`), and returns its
    exit status. Past `timeout` seconds its process group is killed and the status is 124."""
    with VirtualDisplay(screen) as display:
        full = (["dbus-run-session", "--"] if dbus else []) + list(cmd)
        proc = subprocess.Popen(full, env=display.environ(env), start_new_session=True,
                                preexec_fn=_die_with_parent)

        def forward(signum, _frame):
            try:
                os.killpg(proc.pid, signum)
            except ProcessLookupError:
                pass
        previous = {s: signal.signal(s, forward)
                    for s in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)}
        try:
            return proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            print(f"[xvfb_display] {cmd[0]} outlived {timeout} s: killed", file=sys.stderr,
                  flush=True)
            return 124
        finally:
            for s, handler in previous.items():
                signal.signal(s, handler)
            # Whatever the command left in its group goes before its display does.
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except (ProcessLookupError, PermissionError):
                pass
            proc.wait()


def main(argv):
    dbus, screen = False, SCREEN
    args = list(argv)
    while args and args[0] != "--":
        opt = args.pop(0)
        if opt == "--dbus":
            dbus = True
        elif opt == "--screen" and args:
            screen = args.pop(0)
        else:
            print(__doc__, file=sys.stderr)
            return 2
    if len(args) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        status = run_on_display(args[1:], dbus=dbus, screen=screen)
    except DisplayError as e:
        print(f"[xvfb_display] {e}", file=sys.stderr, flush=True)
        return 1
    return status if status >= 0 else 128 - status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
