#!/usr/bin/env python3
"""Window mode and the self-test of the Windows program under wine.

- The bridge self-test with writing: the page, opened by the program through its App Paths
  browser (here headless Chromium on Linux), runs against the program's real bridge; the lines
  are those of Linux and the config file ends as it began.
- The tray: in wine's system tray (an X window of its own), a right click opens the program's
  menu, which mirrors the entries; a click on an entry starts that server; quit ends the program
  with status 0. The menu's items are read from wine's trace of the menu it draws (WINEDEBUG
  +menu: the labels and the rectangles of the popup actually shown), and clicked with xdotool.
- Single instance: a second window-mode launch hands over to the first, which opens its window
  again, and ends with status 0; a diagnostic launch beside it runs on its own.
- No browser at all (neither Edge nor Chrome registered, and no default browser): a message box
  says what is missing and how to install Edge, one at a time, and the tray stays usable.

Usage (from scripts/test-windows.sh, which starts the wine session and its display):
  python3 wine_window.py TOLLAMO_EXE [CASE...]"""

import pathlib
import re
import subprocess
import sys
import time

from wine_lib import (APP_PATHS, HERE, Run, check_lines, connects, free_port, http, main,
                      reg_delete, tray_empty, until, visible_tray)

sys.path.insert(0, str(HERE.parent / "e2e"))
from e2e_selftest import (BRIDGE, END, HEAD_WRITE, HELP, LAYOUT, PICKERS, QR_SVG,  # noqa: E402
                          P, three_servers)

RUN_LIMIT = 240  # seconds for a whole self-test run under wine on a loaded machine
STARTUP = 90  # seconds for wine and the program to be up, on a loaded machine


def xdotool(*args, check=True):
    done = subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=30)
    if check and done.returncode != 0:
        raise AssertionError(f"xdotool {' '.join(args)}: {done.stderr.strip()}")
    return done.stdout


def geometry(window):
    """(x, y, width, height) of an X window on the screen."""
    out = subprocess.run(["xwininfo", "-id", str(window)], capture_output=True, text=True,
                         timeout=30).stdout
    field = lambda name: int(re.search(name + r":\s+(-?\d+)", out).group(1))  # noqa: E731
    return (field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"),
            field("Height"))


def selftest_write(exe, home):
    """Three servers with writing: the page in Chromium drives the real bridge; the reversed and
    the restored order reach the disk, and the file ends exactly as it was."""
    home.app_window.open_pages()
    before = home.write_config(three_servers(home))
    with Run(exe, ["--selftest-write"]) as run:
        status = run.wait_exit(RUN_LIMIT)
        lines = [l for l in run.lines if l.startswith("[selftest]")]
        if status != 0:
            raise AssertionError(f"exit status {status}\n{run.stderr_tail()}")
    check_lines(lines, [HEAD_WRITE] + BRIDGE + [
        "[selftest] list_servers: OK，返回 3 个 server",
        "[selftest] reorder_servers: OK（按当前顺序回写，数据未变化）",
        "[selftest] 倒序后内存顺序一致: true",
        "[selftest] 磁盘校验（应写入倒序）: 一致 ✓（磁盘顺序=[c3,b2,a1]）",
        "[selftest] 已还原原顺序: 一致 ✓（磁盘顺序=[a1,b2,c3]）",
        QR_SVG,
        "[selftest] stop_all: OK",
    ] + HELP + [
        "[selftest] 点「删除」弹出确认气泡: true（文案含名称: true）",
        P(r"\[selftest\] 气泡贴合删除按钮: true（方向=(下方|上方)，间距=\d+px，对齐差=\d+px）"),
        "[selftest] 点「取消」后气泡关闭且未删除: true",
        LAYOUT,
        "[selftest] 为了验证二维码弹层，临时启动了 server：甲站点（局域网访问=false，状态=running）",
        P(r"\[selftest\] 二维码弹层已打开: true；地址=http://127\.0\.0\.1:[1-9]\d*/"),
        "[selftest] 弹层已列出两条前提（局域网开关 + 同一 Wi-Fi）: true",
        "[selftest] 回环地址已给出警告并显示一键开启按钮: true",
        "[selftest] 已停止为验证临时启动的 server",
        PICKERS,
        END,
    ])
    after = home.read_config()
    assert after == before, f"config file changed:\n{before.decode()}\n---\n{after.decode()}"


def wine_text(escaped):
    """A text as wine's trace writes it (\\XXXX for each character outside printable ASCII)."""
    out, i = [], 0
    while i < len(escaped):
        c = escaped[i]
        if c != "\\":
            out.append(c)
            i += 1
            continue
        nxt = escaped[i + 1]
        if nxt in "\\\"'":
            out.append(nxt)
            i += 2
        elif nxt in "nrt":
            out.append({"n": "\n", "r": "\r", "t": "\t"}[nxt])
            i += 2
        else:
            out.append(chr(int(escaped[i + 1:i + 5], 16)))
            i += 5
    return "".join(out)


class Popup:
    """The popup menu as wine last drew it whole: [(label or "-", (left, top, right, bottom))]
    in the popup's own coordinates."""

    ITEM = re.compile(r'.*:trace:menu:draw_menu_item \{ ID=0x[0-9a-f]+, (?:Text=L"(.*)"|fType=sep)')
    RECT = re.compile(r".*:trace:menu:draw_menu_item rect=\((-?\d+),(-?\d+)\)-\((-?\d+),(-?\d+)\)")

    def __init__(self, items, window_class):
        self.items = items
        self.window_class = window_class  # wine names the X class of a window after its exe

    @classmethod
    def last_drawn(cls, trace_lines, after, window_class):
        """The last popup drawn whole in trace_lines[after:], or None."""
        found = None
        for i in range(after, len(trace_lines)):
            if ":trace:menu:draw_popup_menu wnd=" not in trace_lines[i]:
                continue
            items, j = [], i + 1
            while j < len(trace_lines) and "draw_popup_menu" in trace_lines[j]:
                j += 1  # the style line
            while j + 1 < len(trace_lines):
                item, rect = cls.ITEM.match(trace_lines[j]), cls.RECT.match(trace_lines[j + 1])
                if not item or not rect:
                    break
                label = "-" if item.group(1) is None else wine_text(item.group(1))
                items.append((label, tuple(int(rect.group(k)) for k in range(1, 5))))
                j += 2
            if items:
                found = cls(items, window_class)
        return found

    def labels(self):
        return [label for label, _ in self.items]

    def window(self):
        """The X window showing this popup, and its border: the visible window whose size is the
        items' extent plus an even border all round."""
        right = max(r[2] for _, r in self.items)
        bottom = max(r[3] for _, r in self.items)
        for w in xdotool("search", "--onlyvisible", "--classname",
                         "^" + re.escape(self.window_class) + "$", check=False).split():
            x, y, width, height = geometry(w)
            border = width - right
            if border >= 0 and border % 2 == 0 and height - bottom == border:
                return (x + border // 2, y + border // 2)
        return None

    def click(self, label):
        matches = [r for l, r in self.items if l == label]
        assert len(matches) == 1, f"{label!r} in {self.labels()}"
        origin = until(self.window, 10, "the popup menu's window")
        left, top, right, bottom = matches[0]
        xdotool("mousemove", str(origin[0] + (left + right) // 2),
                str(origin[1] + (top + bottom) // 2), "click", "1")


class Tray:
    """The program's icon in wine's system tray, and its menu."""

    def __init__(self, run):
        self.run = run

    def icon(self):
        return until(visible_tray, STARTUP, "the program's tray icon")

    def open_menu(self, timeout=30):
        """Right-clicks the icon; the popup it shows."""
        mark = len(self.run.stderr_lines())
        xdotool("mousemove", "--window", str(self.icon()), "10", "10", "click", "3")
        window_class = pathlib.PurePath(self.run.exe).name.lower()
        return until(lambda: Popup.last_drawn(self.run.stderr_lines(), mark, window_class),
                     timeout, "the tray menu to be drawn")

    def close_menu(self):
        # A click outside the popup ends the menu without choosing.
        xdotool("mousemove", "1000", "700", "click", "1")

    def menu_when(self, labels, timeout):
        """Opens the menu until it reads `labels` (the menu follows events asynchronously)."""
        deadline = time.monotonic() + timeout
        while True:
            popup = self.open_menu()
            if popup.labels() == labels:
                return popup
            self.close_menu()
            if time.monotonic() > deadline:
                raise AssertionError(f"the tray menu reads {popup.labels()}, expected {labels}")


def tray(exe, home):
    """The menu mirrors the entries, a click starts a server, the first item and a left click
    open the window, and quit stops the servers and ends the program with status 0."""
    site = home.folder("站点", {"index.html": "<h1>tray</h1>"})
    port = free_port()
    home.write_config([
        {"id": "s1", "name": "站点一", "root_dir": site, "port": port},
        {"id": "s2", "name": "站点二", "root_dir": site, "port": 0},
    ])
    # With earlier runs' icons gone, the program's icon is the tray's first.
    until(tray_empty, 60, "the tray to empty after earlier runs")
    with Run(exe, [], debug="-all,+menu") as run:
        tray = Tray(run)
        home.app_window.wait_launches(1, STARTUP, run)
        stopped = ["显示主窗口", "-", "○ 站点一（点击启动）", "○ 站点二（点击启动）", "-",
                   "全部停止", "退出 Tollamo"]
        popup = tray.menu_when(stopped, 30)

        popup.click("○ 站点一（点击启动）")
        until(lambda: http(f"http://127.0.0.1:{port}/")[2] == b"<h1>tray</h1>", 30,
              f"the server on port {port}")
        running = list(stopped)
        running[2] = "● 运行中 — 站点一（点击停止）"
        popup = tray.menu_when(running, 30)

        # The first item and a left click on the icon both open the window again.
        popup.click("显示主窗口")
        home.app_window.wait_launches(2, 30, run)
        xdotool("mousemove", "--window", str(tray.icon()), "10", "10", "click", "1")
        home.app_window.wait_launches(3, 30, run)
        assert connects(port), "showing the window stopped the server"

        popup = tray.open_menu()
        popup.click("退出 Tollamo")
        status = run.wait_exit(60)
        assert status == 0, f"exit status {status}\n{run.stderr_tail()}"
        assert not connects(port), "the server still answers after quit"


def single_instance(exe, home):
    """A second window-mode launch hands over and ends with 0; the first opens its window again.
    A diagnostic launch beside them runs on its own."""
    home.write_config([{"id": "a1", "name": "甲", "root_dir": home.folder("a"), "port": 0}])
    with Run(exe, []) as first:
        launch = home.app_window.wait_launches(1, STARTUP, first)[0]
        url = home.app_window.url(launch)
        assert re.fullmatch(r"http://127\.0\.0\.1:[1-9]\d*/[^#]*#.+", url), url
        args = launch["args"]
        assert "--no-first-run" in args and "--no-default-browser-check" in args, args
        profiles = [a for a in args if a.startswith("--user-data-dir=")]
        assert len(profiles) == 1 and re.fullmatch(
            r"--user-data-dir=C:\\users\\[^\\]+\\AppData\\Local\\Tollamo\\.+", profiles[0],
            re.IGNORECASE), args

        with Run(exe, []) as second:
            status = second.wait_exit(STARTUP)
            assert status == 0, f"the second launch ended with {status}\n{second.stderr_tail()}"
        again = home.app_window.url(home.app_window.wait_launches(2, 30, first)[1])
        assert again.split("/")[:3] == url.split("/")[:3], (again, url)
        assert first.proc.poll() is None, "the first instance ended"

        with Run(exe, ["--serve", "没有这个站点"]) as diagnostic:
            diagnostic.wait_for(re.escape("[serve] 未找到匹配的 server: 没有这个站点"), STARTUP)
            assert diagnostic.proc.poll() is None, "the diagnostic launch ended"


MessageBox = re.compile(r'.*:trace:msgbox:MSGBOX_OnInit L"(.*?)"(?:\.\.\.)?$')
NO_BROWSER = ("无法打开 Tollamo 的窗口：这台电脑上没有找到 Microsoft Edge 或 Google Chrome，"
              "无法打开默认浏览器（错误 ")
WINDOW_TITLE = "Tollamo — 本地 HTTP Server 管理"


def message_boxes(run):
    """The texts of the message boxes shown so far (wine's trace cuts long ones short)."""
    return [wine_text(m.group(1)) for m in map(MessageBox.match, run.stderr_lines()) if m]


def visible_boxes():
    """The X windows of the program's message boxes on screen (the tray's hidden window has the
    same title)."""
    return xdotool("search", "--onlyvisible", "--name", "^" + re.escape(WINDOW_TITLE) + "$",
                   check=False).split()


def no_browser(exe, home):
    """Nothing to open the window with: the user is told in a message box what is missing and
    where Edge comes from; while it is open the tray works, asking again shows no second box,
    and quit still ends the program with 0."""
    reg_delete(APP_PATHS + r"\msedge.exe")
    reg_delete(APP_PATHS + r"\chrome.exe")
    home.write_config([{"id": "s1", "name": "站点一", "root_dir": home.folder("a"), "port": 0}])
    until(tray_empty, 60, "the tray to empty after earlier runs")
    with Run(exe, [], debug="-all,+menu,+msgbox") as run:
        tray = Tray(run)
        texts = until(lambda: message_boxes(run), STARTUP, "the message box")
        # What is missing, then how to get it (wine's trace shows the text's beginning).
        assert texts[0].startswith(NO_BROWSER), texts
        assert "\n\n请安装 Microsoft Edge：" in texts[0], texts
        until(lambda: len(visible_boxes()) == 1, 30, "the message box on screen")
        failed = lambda: [l for l in run.stderr_lines()  # noqa: E731
                          if re.fullmatch(r"\[tollamo\] 无法打开默认浏览器（错误 \d+）", l)]
        assert len(failed()) == 1, run.stderr_tail()

        popup = tray.menu_when(["显示主窗口", "-", "○ 站点一（点击启动）", "-", "全部停止",
                                "退出 Tollamo"], 30)
        popup.click("显示主窗口")
        until(lambda: len(failed()) == 2, 30, "the second attempt to open the window")
        assert len(message_boxes(run)) == 1 and len(visible_boxes()) == 1, \
            "asking again opened a second box"
        # OK, the box's one button, in the middle of its bottom row.
        x, y, width, height = geometry(visible_boxes()[0])
        xdotool("mousemove", str(x + width // 2), str(y + height - 24), "click", "1")
        until(lambda: not visible_boxes(), 30, "the message box to close")

        tray.open_menu().click("退出 Tollamo")
        status = run.wait_exit(60)
        assert status == 0, f"exit status {status}\n{run.stderr_tail()}"


if __name__ == "__main__":
    main({"tray": tray, "single_instance": single_instance, "selftest_write": selftest_write,
          "no_browser": no_browser})
