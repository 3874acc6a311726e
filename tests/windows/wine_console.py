#!/usr/bin/env python3
"""The Windows program at a command prompt, under wine.

- What a console shows: the serve lines, read back through a console (console_pipe.exe runs the
  command in a pseudo console and passes on what that console renders), are the UTF-8 lines of
  Linux with every Chinese character intact, from tollamo.com and from "tollamo" typed at cmd.
- tollamo.com waits for the program and ends with its status: 0 after a finished self-test,
  101 when the shell cannot start (no display for it); in window mode it ends at once and the
  program runs on without it.

Usage (from scripts/test-windows.sh, which starts the wine session and its display):
  python3 wine_console.py TOLLAMO_EXE [CASE...]
console_pipe.exe is looked for in the same build tree (tests/windows)."""

import os
import pathlib
import re

from wine_lib import Run, check_lines, free_port, main, windows_path

STARTUP = 90  # seconds for wine, the window and the first lines, on a loaded machine
RUN_LIMIT = 240  # seconds for a whole self-test run under wine on a loaded machine
# The terminal sequences of a console's screen updates: CSI (cursor, erase, modes) and OSC (the
# window title).
SEQUENCE = re.compile(rb"\x1b\[[0-9;?]*[ -/]*[@-~]|\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)")


def tools(exe):
    """(tollamo.com beside the program, console_pipe.exe of the same build tree)."""
    exe = pathlib.Path(exe).resolve()
    launcher = exe.with_name("tollamo.com")
    pipe = exe.parents[2] / "tests" / "windows" / "tollamo_console_pipe.exe"
    for path in (launcher, pipe):
        assert path.is_file(), f"{path} was not built"
    return launcher, pipe


class ConsoleRun(Run):
    """A command in a console of its own: its lines as the console shows them, the screen
    sequences removed. Text that is not UTF-8 is kept visible in the line instead of being
    mended, so a check on the line fails on it."""

    @staticmethod
    def _decode(raw):
        text = SEQUENCE.sub(b"", raw).rstrip(b"\n").rstrip(b"\r")
        try:
            return text.decode("utf-8")
        except UnicodeDecodeError:
            return "<not UTF-8> " + repr(text)


def group_commands(run):
    """The command lines of the processes in the run's process group (wine shows a Windows
    program's own command line)."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.getpgid(int(entry)) != run.proc.pid:
                continue
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                found.append(f.read().replace(b"\0", b" ").decode("utf-8", "replace"))
        except (OSError, ProcessLookupError):
            continue
    return found


def serve_case(home):
    port = free_port()
    site = home.folder("方案", {"index.html": "<h1>首页</h1>"})
    home.write_config([{"id": "b2", "name": "业主方案汇报", "root_dir": site, "port": port}])
    expected = [
        f"[serve] 业主方案汇报：根目录={site} 主页=(自动探测) 端口={port} 局域网=false SPA=false",
        '[serve] 状态事件: {"id":"b2","status":"starting","detail":"启动中…","port":%d}' % port,
        '[serve] 状态事件: {"id":"b2","status":"running","detail":"http://127.0.0.1:%d/","port":%d}'
        % (port, port),
        f"[serve] 业主方案汇报 → http://127.0.0.1:{port}/",
    ]
    return expected, r"\[serve\] 业主方案汇报 → .*"


def serve_in_a_console(exe, home):
    """The serve lines as a console shows them, from tollamo.com and from "tollamo" at cmd in
    the program's folder (where cmd finds tollamo.com before tollamo.exe)."""
    launcher, pipe = tools(exe)
    expected, last = serve_case(home)
    with ConsoleRun(pipe, [windows_path(launcher), "--serve", "方案汇报"]) as run:
        run.wait_for(last, STARTUP)
        check_lines([l for l in run.lines if l.startswith("[serve]")], expected)
        assert not any("\ufffd" in l or l.startswith("<not UTF-8>") for l in run.lines), run.lines

    expected, last = serve_case(home)
    with ConsoleRun(pipe, ["cmd", "/c", "tollamo", "--serve", "方案汇报"],
                    cwd=launcher.parent) as run:
        run.wait_for(last, STARTUP)
        check_lines([l for l in run.lines if l.startswith("[serve]")], expected)
        # cmd starts what it found with the line as typed; only tollamo.com starts the program
        # by the full path of tollamo.exe.
        commands = group_commands(run)
        assert any(c.startswith("tollamo --serve") for c in commands), commands
        assert any(re.search(r"\\tollamo\.exe\"? --serve", c) for c in commands), commands


def exit_statuses(exe, home):
    """tollamo.com ends with the program's status: 0 once the self-test is done, 101 when the
    shell cannot start."""
    launcher, _ = tools(exe)
    home.write_config([{"id": "a1", "name": "甲", "root_dir": home.folder("a"), "port": 0}])
    home.app_window.open_pages()
    with Run(launcher, ["--selftest"]) as run:
        status = run.wait_exit(RUN_LIMIT)
        assert status == 0, f"exit status {status}\n{run.stderr_tail()}"
        assert run.lines and run.lines[-1] == "[selftest] === 自检结束 ===", run.lines[-3:]

    with Run(launcher, ["--selftest"], unset=("DISPLAY",)) as run:
        status = run.wait_exit(STARTUP)
        assert status == 101, f"exit status {status}\n{run.stderr_tail()}"
        assert any(l.startswith("error while running Tollamo: ") for l in run.stderr_lines()), \
            run.stderr_tail()


def window_mode_goes_on_alone(exe, home):
    """Window mode: tollamo.com ends at once with 0 and the program runs on, its window opened."""
    launcher, _ = tools(exe)
    home.write_config([])
    with Run(launcher, []) as run:
        status = run.wait_exit(STARTUP)
        assert status == 0, f"exit status {status}\n{run.stderr_tail()}"
        home.app_window.wait_launches(1, STARTUP)
        assert any("tollamo.exe" in c for c in group_commands(run)), group_commands(run)


if __name__ == "__main__":
    main({"serve_in_a_console": serve_in_a_console, "exit_statuses": exit_statuses,
          "window_mode_goes_on_alone": window_mode_goes_on_alone})
