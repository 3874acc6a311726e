#!/usr/bin/env python3
"""Serve mode end to end: the console lines of "--serve", and the server they announce."""

import re
import socket
import urllib.error
import urllib.request

from e2e_lib import Run, check_lines, free_port, main

STARTUP = 60  # seconds for the window, the page and the first lines, on a loaded machine


def event(id_, status, detail, port):
    return ('[serve] 状态事件: {"id":"%s","status":"%s","detail":"%s","port":%d}'
            % (id_, status, detail, port))


def serve_lines(run, last_pattern):
    """The [serve] lines up to and including the first one matching `last_pattern`."""
    run.wait_for(last_pattern, STARTUP)
    return [l for l in run.lines if l.startswith("[serve]")]


def get(url):
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    try:
        with opener.open(url, timeout=10) as r:
            return r.status, r.read()
    except urllib.error.HTTPError as e:
        return e.code, e.read()


def serve_by_name(exe, home):
    """A name substring picks the entry; its lines are exact and its folder is served."""
    port = free_port()
    other = home.folder("docs", {"index.html": "other"})
    site = home.folder("方案", {"index.html": "<h1>首页</h1>", "css/a.css": "body{}"})
    home.write_config([
        {"id": "a1", "name": "文档站", "root_dir": other, "port": free_port()},
        {"id": "b2", "name": "业主方案汇报", "root_dir": site, "port": port},
    ])
    with Run(exe, ["--serve", "方案汇报"], home) as run:
        lines = serve_lines(run, r"\[serve\] 业主方案汇报 → .*")
        check_lines(lines, [
            f"[serve] 业主方案汇报：根目录={site} 主页=(自动探测) 端口={port} 局域网=false SPA=false",
            event("b2", "starting", "启动中…", port),
            event("b2", "running", f"http://127.0.0.1:{port}/", port),
            f"[serve] 业主方案汇报 → http://127.0.0.1:{port}/",
        ])
        assert get(f"http://127.0.0.1:{port}/") == (200, "<h1>首页</h1>".encode())
        assert get(f"http://127.0.0.1:{port}/css/a.css") == (200, b"body{}")
        assert get(f"http://127.0.0.1:{port}/missing.txt")[0] == 404


def port_held(exe, home):
    """A port another program listens on: starting, error, then the not-started line."""
    with socket.socket() as holder:
        holder.bind(("127.0.0.1", 0))
        holder.listen()
        port = holder.getsockname()[1]
        site = home.folder("site", {"index.html": "x"})
        home.write_config([{"id": "h1", "name": "冲突站点", "root_dir": site, "port": port}])
        with Run(exe, ["--serve", "h1"], home) as run:
            lines = serve_lines(run, r"\[serve\] 冲突站点, .*")
            check_lines(lines, [
                f"[serve] 冲突站点：根目录={site} 主页=(自动探测) 端口={port} 局域网=false SPA=false",
                event("h1", "starting", "启动中…", port),
                event("h1", "error", f"端口 {port} 已被其他进程占用", port),
                "[serve] 冲突站点, 未能启动，原因见上方状态事件",
            ])


def port_zero_overrides(exe, home):
    """--port 0 and --spa apply to the served copy even though the entry starts automatically
    on a port that is taken: the system picks a real port and deep paths fall back."""
    with socket.socket() as holder:
        holder.bind(("127.0.0.1", 0))
        holder.listen()
        taken = holder.getsockname()[1]
        site = home.folder("spa", {"main.html": "<main>app</main>"})
        home.write_config([{"id": "z1", "name": "单页应用", "root_dir": site, "port": taken,
                            "index_file": "main.html", "auto_start": True}])
        with Run(exe, ["--serve", "z1", "--port", "0", "--spa"], home) as run:
            lines = serve_lines(run, r"\[serve\] 单页应用 → .*")
            found = [re.fullmatch(r'.*"status":"running",.*"port":(\d+)\}', l) for l in lines]
            running = next((m for m in found if m), None)
            assert running, f"no running event in {lines}"
            port = int(running.group(1))
            assert port not in (0, taken), f"not a fresh port: {port}"
            check_lines(lines, [
                "[serve] 单页应用：根目录=%s 主页=main.html 端口=自动分配 局域网=false SPA=true" % site,
                event("z1", "starting", "启动中…", 0),
                event("z1", "running", f"http://127.0.0.1:{port}/", port),
                f"[serve] 单页应用 → http://127.0.0.1:{port}/",
            ])
            assert get(f"http://127.0.0.1:{port}/") == (200, b"<main>app</main>")
            assert get(f"http://127.0.0.1:{port}/deep/route") == (200, b"<main>app</main>")


if __name__ == "__main__":
    main({"serve_by_name": serve_by_name, "port_held": port_held,
          "port_zero_overrides": port_zero_overrides})
