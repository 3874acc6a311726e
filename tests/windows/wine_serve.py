#!/usr/bin/env python3
"""Serve mode of the Windows program under wine: the config file under the wine profile folder,
the same console lines as on Linux (CRLF line ends removed), and the folder served to Linux
clients on 127.0.0.1.

Usage (from scripts/test-windows.sh, which starts the wine session and its display):
  python3 wine_serve.py TOLLAMO_EXE [CASE...]"""

import os
import re
import socket
import subprocess
import sys

from wine_lib import Run, check_lines, free_port, http, main, windows_path

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import exports_fixture as fx  # noqa: E402

STARTUP = 90  # seconds for wine, the window and the first lines, on a loaded machine


def event(id_, status, detail, port):
    return ('[serve] 状态事件: {"id":"%s","status":"%s","detail":"%s","port":%d}'
            % (id_, status, detail, port))


def serve_lines(run, last_pattern):
    """The [serve] lines up to and including the first one matching `last_pattern`."""
    run.wait_for(last_pattern, STARTUP)
    return [l for l in run.lines if l.startswith("[serve]")]


def big_file():
    """300 KiB that differ at every offset (so a misplaced piece shows), larger than the piece
    the Windows file send reads at a time."""
    return bytes((i * 7 + (i >> 8) * 13) & 0xFF for i in range(300 * 1024))


def serve_by_name(exe, home):
    """A name substring picks the entry; its lines are exact; its folder is served: a file
    with no-store, a folder's listing (without cache-control), byte ranges of a small and a large file, and a 404."""
    port = free_port()
    other = home.folder("docs", {"index.html": "other"})
    large = big_file()
    site = home.folder("方案", {
        "index.html": "<h1>首页</h1>",
        "css/a.css": "body{}",
        "资料/说明.txt": "说明",
        "资料/b.txt": "b",
        "large.bin": large,
    })
    home.write_config([
        {"id": "a1", "name": "文档站", "root_dir": other, "port": free_port()},
        {"id": "b2", "name": "业主方案汇报", "root_dir": site, "port": port},
    ])
    with Run(exe, ["--serve", "方案汇报"]) as run:
        lines = serve_lines(run, r"\[serve\] 业主方案汇报 → .*")
        check_lines(lines, [
            f"[serve] 业主方案汇报：根目录={site} 主页=(自动探测) 端口={port} 局域网=false SPA=false",
            event("b2", "starting", "启动中…", port),
            event("b2", "running", f"http://127.0.0.1:{port}/", port),
            f"[serve] 业主方案汇报 → http://127.0.0.1:{port}/",
        ])
        base = f"http://127.0.0.1:{port}"

        status, headers, body = http(base + "/")
        assert (status, body) == (200, "<h1>首页</h1>".encode()), (status, body)
        assert headers.get("cache-control") == "no-store", headers
        assert headers.get("content-type", "").startswith("text/html"), headers
        status, headers, body = http(base + "/css/a.css")
        assert (status, body, headers.get("cache-control")) == (200, b"body{}", "no-store")

        status, headers, body = http(base + "/%E8%B5%84%E6%96%99/")
        # The listing is the one generated page, and it carries no cache-control (as on Linux).
        assert status == 200 and "cache-control" not in headers, (status, headers)
        assert headers.get("content-type") == "text/html; charset=utf-8", headers
        page = body.decode()
        assert "<title>目录列表 /资料/</title>" in page, page
        assert ('<li><a href="/%E8%B5%84%E6%96%99/b.txt">b.txt</a></li>'
                '<li><a href="/%E8%B5%84%E6%96%99/%E8%AF%B4%E6%98%8E.txt">说明.txt</a></li>') in page, page

        home_page = "<h1>首页</h1>".encode()
        ranges = [
            ("/index.html", "bytes=4-9", home_page[4:10], f"bytes 4-9/{len(home_page)}"),
            ("/large.bin", "bytes=70000-200000", large[70000:200001],
             f"bytes 70000-200000/{len(large)}"),
            ("/large.bin", "bytes=-10", large[-10:],
             f"bytes {len(large) - 10}-{len(large) - 1}/{len(large)}"),
        ]
        for path, asked, want, content_range in ranges:
            status, headers, body = http(base + path, headers={"Range": asked})
            assert status == 206, (path, asked, status)
            assert headers.get("content-range") == content_range, (path, asked, headers)
            assert headers.get("cache-control") == "no-store", (path, asked, headers)
            assert body == want, (path, asked, len(body))
        status, _, body = http(base + "/large.bin")
        assert status == 200 and body == large, (status, len(body))

        status, headers, body = http(base + "/missing.txt")
        assert (status, body) == (404, b""), (status, body)
        assert "cache-control" not in headers, headers

        # Names Windows forbids name nothing: 404, as any name that cannot exist (not a redirect
        # to the home page, not the listing of the folder around them).
        for path in ["/con", "/CON/", "/aux.html", "/index.html::$DATA", "/index.html.",
                     "/Z:%5cWindows%5cwin.ini", "/%E8%B5%84%E6%96%99/con/", "/%E8%B5%84%E6%96%99/nul.txt"]:
            status, _, body = http(base + path)
            assert (status, body) == (404, b""), (path, status, body[:80])


def exports(exe, home):
    """An exported site answered as on Linux: precompressed files coded for a client that
    takes their coding and decoded on the fly for one that does not, ranges, HEAD, downloads
    left raw, corrupt files failing cleanly, and the charset of text by its bytes."""
    linux_site = home.path / "导出"
    files = fx.build_site(str(linux_site))
    port = free_port()
    home.write_config([{"id": "e1", "name": "导出站点", "root_dir": windows_path(linux_site),
                        "port": port}])
    with Run(exe, ["--serve", "导出站点"]) as run:
        serve_lines(run, r"\[serve\] 导出站点 → .*")
        fx.check_raw_answers(port, files)


def curl_https(port, ca_file):
    """(exit code, body) of curl asking https://127.0.0.1:PORT/ and trusting only `ca_file`."""
    done = subprocess.run(
        ["curl", "-sS", "--max-time", "20", "--noproxy", "*", "--cacert", str(ca_file),
         f"https://127.0.0.1:{port}/"], capture_output=True, timeout=40)
    return done.returncode, done.stdout, done.stderr.decode(errors="replace")


def https(exe, home):
    """HTTPS beside HTTP on one port, with the user's own authority: curl trusting only that
    authority accepts the answer, the key file holds no key in the clear (it is protected for
    the user), and after a restart the same authority is loaded again and still signs."""
    port = free_port()
    site = home.folder("安全站点", {"index.html": "<h1>安全</h1>"})
    home.write_config([{"id": "s1", "name": "安全站点", "root_dir": site, "port": port}])
    tls_dir = home.config_dir / "tls"
    fingerprints = []
    for attempt in range(2):
        with Run(exe, ["--serve", "安全站点", "--https"]) as run:
            lines = serve_lines(run, r"\[serve\] 安全站点 → .*")
            assert lines[0].endswith(" HTTPS=true"), lines
            assert lines[-1] == f"[serve] 安全站点 → http://127.0.0.1:{port}/", lines
            code, body, err = curl_https(port, tls_dir / "ca.crt")
            assert (code, body) == (0, "<h1>安全</h1>".encode()), (attempt, code, err)
            status, _, body = http(f"http://127.0.0.1:{port}/")
            assert (status, body) == (200, "<h1>安全</h1>".encode()), (status, body)
        key = (tls_dir / "ca.key").read_bytes()
        assert b"PRIVATE KEY" not in key and b"-----BEGIN" not in key, key[:40]
        fingerprints.append((tls_dir / "ca.crt").read_bytes())
    assert fingerprints[0] == fingerprints[1], "a restart made a new authority"


def port_held(exe, home):
    """A port a Linux program listens on: starting, the Windows bind error in Chinese, then
    the not-started line."""
    with socket.socket() as holder:
        holder.bind(("127.0.0.1", 0))
        holder.listen()
        port = holder.getsockname()[1]
        site = home.folder("site", {"index.html": "x"})
        home.write_config([{"id": "h1", "name": "冲突站点", "root_dir": site, "port": port}])
        with Run(exe, ["--serve", "h1"]) as run:
            lines = serve_lines(run, r"\[serve\] 冲突站点, .*")
            check_lines(lines, [
                f"[serve] 冲突站点：根目录={site} 主页=(自动探测) 端口={port} 局域网=false SPA=false",
                event("h1", "starting", "启动中…", port),
                event("h1", "error", f"端口 {port} 已被其他进程占用", port),
                "[serve] 冲突站点, 未能启动，原因见上方状态事件",
            ])


def no_match(exe, home):
    """A name that matches nothing says so; the program keeps running (its tray stays)."""
    home.write_config([{"id": "a1", "name": "甲", "root_dir": home.folder("a"), "port": 0}])
    with Run(exe, ["--serve", "不存在的站点"]) as run:
        lines = serve_lines(run, r"\[serve\] 未找到匹配的 server: .*")
        check_lines(lines, ["[serve] 未找到匹配的 server: 不存在的站点"])
        assert run.proc.poll() is None, f"the program ended with {run.proc.returncode}"


if __name__ == "__main__":
    main({"serve_by_name": serve_by_name, "exports": exports, "https": https, "port_held": port_held,
          "no_match": no_match})
