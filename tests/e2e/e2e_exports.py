#!/usr/bin/env python3
"""Exported sites through the real program in serve mode and headless Chromium: a brotli build
page and a page fetching an engine's .unityweb files on 127.0.0.1 (br taken, sent coded) and as
a phone sees them (an insecure origin in a network namespace of the test's own, no br asked
for: decoded on the fly), the raw cases on the wire,
cross-origin isolation on and off, and Chinese text that reads as Chinese.

Usage: e2e_exports.py TOLLAMO_EXE [CASE...]. Exits 77 (skipped) when a case cannot run here:
no node or Chromium, or (the phone case) no permission to make network namespaces."""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

from e2e_lib import Run, free_port, main

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
import exports_fixture as fx  # noqa: E402

STARTUP = 60  # seconds for the window, the page and the first lines, on a loaded machine
UI_TESTS = os.path.join(HERE, "..", "ui")
CHROMIUM = os.environ.get("TOLLAMO_CHROMIUM", "/usr/bin/chromium")
SKIP = 77


class Skip(Exception):
    pass


def need_browser():
    if not shutil.which("node") or not os.access(CHROMIUM, os.X_OK):
        raise Skip("node or Chromium missing")
    if not os.path.isdir(os.path.join(UI_TESTS, "node_modules", "playwright-core")):
        subprocess.run(["npm", "ci", "--no-audit", "--no-fund", "--loglevel=error"], cwd=UI_TESTS,
                       check=True, timeout=600)


def probe(pages, chromium=None):
    """Per page: its expression's value, its errors and its requests (browser_probe.js)."""
    env = dict(os.environ)
    if chromium:
        env["TOLLAMO_CHROMIUM"] = chromium
    done = subprocess.run(["node", os.path.join(HERE, "browser_probe.js"),
                           json.dumps({"pages": pages})],
                          env=env, capture_output=True, text=True, timeout=240)
    if done.returncode != 0:
        raise AssertionError("the browser probe failed:\n" + done.stderr[-3000:])
    return json.loads(done.stdout)


def request_to(result, suffix):
    found = [r for r in result["requests"] if r["url"].endswith(suffix)]
    assert found, f"no request for {suffix}: {[r['url'] for r in result['requests']]}"
    return found[0]


def serve(exe, home, site, flags=(), wrap=(), lan=False):
    """The program serving `site` in serve mode; (run, base URL, port) once it runs. The base
    is the address its running event gives: the LAN address with LAN access."""
    port = free_port()
    home.write_config([{"id": "x1", "name": "导出站点", "root_dir": site, "port": port}])
    run = Run(exe, ["--serve", "导出站点", *flags] + (["--lan"] if lan else []), home, wrap=wrap)
    try:
        line = run.wait_for(r'\[serve\] 状态事件: \{"id":"x1","status":"running",.*', STARTUP)
    except BaseException:
        run.kill()
        raise
    return run, re.search(r'"detail":"(http://[^"]+)/"', line).group(1), port


def build_page_works(result, secure):
    assert result["errors"] == [], result["errors"]
    assert result["value"] == {"app": "app-42", "color": "rgb(1, 2, 3)", "wasm": 42,
                               "secure": secure}, result["value"]


UNITYWEB_PAGE = {"url": "/unityweb.html", "value": "window.__result"}


def unityweb_page_works(result, framework_coding):
    """The page fetched an engine's brotli .unityweb (its marker in the stream's first block)
    and a gzip one, and read the text each decodes to; the brotli one went with
    `framework_coding` (None: decoded on the fly), the gzip one coded."""
    assert result["errors"] == [], result["errors"]
    assert result["value"] == {"framework": fx.UNITYWEB_FRAMEWORK.decode(),
                               "data": fx.UNITYWEB_DATA.decode()}, result["value"]
    framework = request_to(result, "game.framework.js.unityweb")
    assert framework["status"] == 200, framework
    assert framework["headers"].get("content-type") == "text/javascript", framework
    assert framework["headers"].get("content-encoding") == framework_coding, framework
    assert framework["headers"].get("vary") == "accept-encoding", framework
    data = request_to(result, "game.data.unityweb")
    assert data["status"] == 200 and data["headers"].get("content-encoding") == "gzip", data


def brotli_build(exe, home):
    """On 127.0.0.1 Chromium asks for br: the build's files go coded and the page runs; the raw
    cases hold on the same server."""
    need_browser()
    site = home.folder("build")
    files = fx.build_site(site)
    run, base, port = serve(exe, home, site)
    with run:
        fx.check_raw_answers(port, files)
        page, unityweb = probe([{"url": base + "/", "value": "window.__result"},
                                dict(UNITYWEB_PAGE, url=base + UNITYWEB_PAGE["url"])])
        build_page_works(page, secure=True)
        for suffix, coding in (("app.js.br", "br"), ("mod.wasm.br", "br"), ("style.css.gz", "gzip")):
            r = request_to(page, suffix)
            assert "br" in r["acceptEncoding"], r
            assert r["status"] == 200 and r["headers"].get("content-encoding") == coding, r
        unityweb_page_works(unityweb, "br")


# --- the phone: an insecure origin in network namespaces of this test's own -----------------

NS_PREFIX = "tx-exp-"


def ip(*args, check=True):
    return subprocess.run(["ip", *args], capture_output=True, text=True, timeout=30, check=check)


class PhoneNetwork:
    """Two namespaces joined by a veth pair: the program's host at 10.77.0.1 (its only private
    address, on its default route) and the phone at 10.77.0.2. Traffic never leaves the pair."""

    def __init__(self):
        if os.geteuid() != 0 or not shutil.which("ip"):
            raise Skip("making network namespaces needs root and iproute2")
        self._drop_stale()
        tag = str(os.getpid())
        self.host, self.phone = NS_PREFIX + tag + "-h", NS_PREFIX + tag + "-p"
        try:
            ip("netns", "add", self.host)
            ip("netns", "add", self.phone)
        except subprocess.CalledProcessError as e:
            self.close()
            raise Skip("ip netns is not permitted here: " + e.stderr.strip())
        try:
            veth_host, veth_phone = "txh" + tag, "txp" + tag
            ip("link", "add", veth_host, "type", "veth", "peer", "name", veth_phone)
            ip("link", "set", veth_host, "netns", self.host)
            ip("link", "set", veth_phone, "netns", self.phone)
            ip("-n", self.host, "addr", "add", "10.77.0.1/24", "dev", veth_host)
            ip("-n", self.phone, "addr", "add", "10.77.0.2/24", "dev", veth_phone)
            for ns, dev in ((self.host, veth_host), (self.phone, veth_phone)):
                ip("-n", ns, "link", "set", "lo", "up")
                ip("-n", ns, "link", "set", dev, "up")
            ip("-n", self.host, "route", "add", "default", "via", "10.77.0.2")
            self.dir = tempfile.mkdtemp(prefix="tollamo-phone-")
            self.chromium = os.path.join(self.dir, "chromium-on-the-phone")
            with open(self.chromium, "w") as f:
                f.write(f"#!/bin/sh\nexec ip netns exec {self.phone} {CHROMIUM} \"$@\"\n")
            os.chmod(self.chromium, 0o755)
        except BaseException:
            self.close()
            raise

    @staticmethod
    def _drop_stale():
        listed = ip("netns", "list", check=False).stdout.split()
        for name in listed:
            m = re.fullmatch(NS_PREFIX + r"(\d+)-[hp]", name)
            if m and not os.path.exists(f"/proc/{m.group(1)}"):
                ip("netns", "del", name, check=False)

    def close(self):
        for ns in (getattr(self, "host", None), getattr(self, "phone", None)):
            if ns:
                ip("netns", "del", ns, check=False)
        if getattr(self, "dir", None):
            shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False


def phone_build(exe, home):
    """The same pages from the phone's namespace over plain HTTP: an insecure origin, so
    Chromium asks for gzip but not br. The brotli files are decoded on the fly, the gzip ones
    still go coded, and the pages run."""
    need_browser()
    site = home.folder("build")
    fx.build_site(site)
    with PhoneNetwork() as net:
        run, base, _ = serve(exe, home, site, wrap=["ip", "netns", "exec", net.host], lan=True)
        with run:
            assert base.startswith("http://10.77.0.1:"), base
            page, unityweb = probe([{"url": base + "/", "value": "window.__result"},
                                    dict(UNITYWEB_PAGE, url=base + UNITYWEB_PAGE["url"])],
                                   net.chromium)
            build_page_works(page, secure=False)
            unityweb_page_works(unityweb, None)
            for suffix in ("app.js.br", "mod.wasm.br"):
                r = request_to(page, suffix)
                assert "br" not in r["acceptEncoding"] and "gzip" in r["acceptEncoding"], r
                assert r["status"] == 200 and "content-encoding" not in r["headers"], r
                assert r["headers"].get("vary") == "accept-encoding", r
            r = request_to(page, "style.css.gz")
            assert r["headers"].get("content-encoding") == "gzip", r


def isolation(exe, home):
    """With --isolated the page is cross-origin isolated and makes a SharedArrayBuffer, and
    its own build still loads; without, it is not and cannot."""
    need_browser()
    site = home.folder("build")
    fx.build_site(site)
    run, base, port = serve(exe, home, site, flags=["--isolated"])
    with run:
        assert any(l.endswith(" SPA=false 跨源隔离=true") for l in run.lines), run.lines
        iso, build = probe([{"url": base + "/isolated.html", "value": "window.__result"},
                            {"url": base + "/", "value": "window.__result"}])
        assert iso["value"] == {"isolated": True, "sab": 16, "secure": True}, iso["value"]
        build_page_works(build, secure=True)
        for r in build["requests"]:
            assert r["headers"].get("cross-origin-embedder-policy") == "require-corp", r
            assert r["headers"].get("cross-origin-opener-policy") == "same-origin", r
        for target in ("/missing", "/Build", "/Build/"):  # a 404, a 301, a listing
            got = fx.raw_request(port, target)
            assert got.headers.get("cross-origin-embedder-policy") == "require-corp", got.head
            assert got.headers.get("cross-origin-opener-policy") == "same-origin", got.head
    run, base, _ = serve(exe, home, site)
    with run:
        [iso] = probe([{"url": base + "/isolated.html", "value": "window.__result"}])
        assert iso["value"] == {"isolated": False, "sab": "ReferenceError", "secure": True}, iso["value"]


def chinese_text(exe, home):
    """A UTF-8 说明.txt and an HTML page without a meta charset read as Chinese in Chromium;
    a GBK file gets no charset, so the browser's own guess still decides."""
    need_browser()
    site = home.folder("build")
    fx.build_site(site)
    run, base, port = serve(exe, home, site)
    with run:
        expr = "({ text: document.body.innerText, charset: document.characterSet })"
        text, page, gbk = probe([{"url": base + "/%E8%AF%B4%E6%98%8E.txt", "value": expr},
                                 {"url": base + "/page.html", "value": expr},
                                 {"url": base + "/gbk.txt", "value": expr}])
        assert text["value"] == {"text": fx.CHINESE_TEXT.decode(), "charset": "UTF-8"}, text["value"]
        assert page["value"] == {"text": "中文页面，没有 meta charset。", "charset": "UTF-8"}, page["value"]
        assert gbk["value"]["charset"] != "UTF-8", gbk["value"]
        assert fx.raw_request(port, "/gbk.txt").headers["content-type"] == "text/plain"


def run_case(case):
    def wrapped(exe, home):
        try:
            case(exe, home)
        except Skip as e:
            print(f"-- skipped: {e}", flush=True)
            raise SystemExit(SKIP)
    return wrapped


if __name__ == "__main__":
    main({"brotli_build": run_case(brotli_build), "phone_build": run_case(phone_build),
          "isolation": run_case(isolation), "chinese_text": run_case(chinese_text)})
