#!/usr/bin/env python3
"""Self-test modes end to end: the bridge self-test read-only and with writing, the drag test,
and the folder-picker test driving the real native dialog."""

import os
import re
import subprocess
import time

from e2e_lib import Run, check_lines, main

RUN_LIMIT = 120  # seconds for a whole self-test run on a loaded machine
P = re.compile  # an expected line given as a pattern rather than exact text

HEAD_READ = "[selftest] 开始检查 WebView 桥接链路…（只读模式，不写配置）"
HEAD_WRITE = "[selftest] 开始检查 WebView 桥接链路…（含写盘校验）"
BRIDGE = [
    "[selftest] __TOLLAMO__ 注入: true",
    "[selftest] core.invoke 可用: true",
    "[selftest] event.listen 可用: true",
]
QR_SVG = P(r"\[selftest\] qr_svg: OK，输出 [1-9]\d* 字节 SVG")
HELP = [
    "[selftest] 使用说明按钮存在: true",
    "[selftest] 点击可打开说明窗口: true（含 8 个章节）",
    "[selftest] Esc 可关闭说明窗口: true",
]
LAYOUT = "[selftest] 内容区四边留白: [6,6,6,6]px（期望全为 6）; 卡片距窗口左右: 6/6px; 卡片间距: 6px"
PICKERS = "[selftest] 目录选择命令已注册: pick_dir / pick_file（原生面板可用 --selftest-dialog 自动验证）"
END = "[selftest] === 自检结束 ==="
DND_HEAD = "[selftest] 模拟指针拖拽（按下 → 移动 → 松手），验证排序交互（不写盘）…"


def three_servers(home):
    return [
        {"id": "a1", "name": "甲站点", "root_dir": home.folder("a", {"index.html": "a"})},
        {"id": "b2", "name": "乙站点", "root_dir": home.folder("b", {"index.html": "b"})},
        {"id": "c3", "name": "丙站点", "root_dir": home.folder("c", {"index.html": "c"})},
    ]


def selftest_run(exe, home, args):
    with Run(exe, args, home) as run:
        status = run.read_until_exit(RUN_LIMIT)
        lines = [l for l in run.lines if l.startswith("[selftest]")]
        if status != 0:
            raise AssertionError(f"exit status {status}\n{run.stderr_tail()}")
        return lines


def selftest_empty(exe, home):
    """An empty list: every check that needs a server is skipped, and nothing is written."""
    lines = selftest_run(exe, home, ["--selftest"])
    check_lines(lines, [HEAD_READ] + BRIDGE + [
        "[selftest] list_servers: OK，返回 0 个 server",
        "[selftest] reorder_servers: 跳过（该命令会写配置，仅写盘模式验证）",
        "[selftest] 排序落盘校验: 跳过（只读模式，未触碰配置文件）。需要时先退出应用再加 --selftest-write",
        QR_SVG,
        "[selftest] stop_all: OK",
    ] + HELP + [
        "[selftest] 删除确认气泡: 跳过（当前没有可删除的行）",
        LAYOUT,
        "[selftest] 二维码弹层提示: 跳过（没有可运行的 server）",
        PICKERS,
        END,
    ])
    assert not os.path.exists(home.config), "the read-only self-test wrote the config file"


def selftest_write_three(exe, home):
    """Three servers with writing: the reversed and the restored order reach the disk, and the
    file ends exactly as it was."""
    before = home.write_config(three_servers(home))
    lines = selftest_run(exe, home, ["--selftest-write"])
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


def dnd_one(exe, home):
    """A single row cannot be dragged: the skip line, then the end."""
    home.write_config(three_servers(home)[:1])
    lines = selftest_run(exe, home, ["--selftest-dnd"])
    check_lines(lines, [DND_HEAD, "[selftest] 拖拽验证: 跳过（server 少于 2 个）", END])


def dnd_three(exe, home):
    """Dragging the first row below the last moves it live; Escape puts the order back; no
    order is saved."""
    before = home.write_config(three_servers(home))
    lines = selftest_run(exe, home, ["--selftest-dnd"])
    check_lines(lines, [
        DND_HEAD,
        "[selftest] 拖拽前顺序: [a1,b2,c3]",
        "[selftest] 按下后进入拖动态: true",
        "[selftest] 拖动后顺序: [b2,c3,a1]",
        "[selftest] 原首行是否落到末位: true",
        "[selftest] 内存数组与界面顺序一致: true",
        "[selftest] 松手后退出拖动态: true",
        "[selftest] 拖动过程中顺序已变化: true",
        "[selftest] Esc 取消后顺序回到拖动前: true",
        "[selftest] 已还原界面顺序: [a1,b2,c3]",
        END,
    ])
    assert home.read_config() == before, "the drag test saved an order"


def xdotool(env, *args, timeout=30):
    return subprocess.run(["xdotool", *args], env=env, capture_output=True, text=True,
                          timeout=timeout, check=True).stdout


def dialog_accept(exe, home):
    """The real folder dialog opens; a typed folder is what pick_dir returns; the application
    keeps running afterwards."""
    picked = home.folder("picked")
    with Run(exe, ["--selftest-dialog"], home) as run:
        run.wait_for(re.escape("[selftest] 调用 pick_dir，观察原生对话框是否出现…"), RUN_LIMIT)
        env = dict(os.environ, **run.program_env())
        assert "DISPLAY" in env, "the program's display was not found"
        window = xdotool(env, "search", "--sync", "--name", "^选择要作为 HTTP 根目录的文件夹$")
        window = window.split()[0]
        xdotool(env, "windowfocus", "--sync", window)
        xdotool(env, "key", "ctrl+l")
        xdotool(env, "type", "--delay", "20", picked)
        time.sleep(0.3)  # let the location bar settle its completion before accepting
        xdotool(env, "key", "Return")
        run.wait_for(re.escape(f"[selftest] pick_dir 正常返回: {picked}"), 30)
        time.sleep(1)
        assert run.proc.poll() is None, "the picker test ended the application"


if __name__ == "__main__":
    main({"selftest_empty": selftest_empty, "selftest_write_three": selftest_write_three,
          "dnd_one": dnd_one, "dnd_three": dnd_three, "dialog_accept": dialog_accept})
