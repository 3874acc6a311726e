#!/usr/bin/env python3
"""A phone arriving, seen in the QR dialog of the real program's page.

Two network namespaces made here, joined by a veth pair (10.77.x.1 the computer, 10.77.x.2 the
"phone"), carry all traffic. The program (test variant, serve mode with LAN access) runs in the
computer's namespace on a virtual display; a script in its page opens the QR dialog and reports
what it shows. A request on loopback shows nothing; one from the phone's namespace shows its
address and device at once.

Usage (as root, for ip netns): python3 e2e_arrivals.py PROGRAM_WITH_TEST_HOOKS
"""

import json
import os
import pathlib
import shutil
import sys
import tempfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lan_window import LanPair, WindowInNamespace, namespaces_allowed, sh  # noqa: E402

PAGE_SCRIPT = """
(async () => {
  const say = (key, value) => console.log('[e2e] ' + key + ' ' + JSON.stringify(value));
  for (const end = Date.now() + 60000; Date.now() < end; ) {
    const st = typeof statuses !== 'undefined' && statuses.arr1;
    if (st && st.status === 'running') break;
    await new Promise((r) => setTimeout(r, 50));
  }
  await showQr('arr1');
  say('open', document.getElementById('qr-url').textContent);
  let last = null;
  setInterval(() => {
    const now = document.getElementById('qr-arrivals').textContent;
    if (now !== last) { last = now; say('arrivals', now); }
  }, 50);
})();
"""

REQUEST = ("import sys, urllib.request; "
           "o = urllib.request.build_opener(urllib.request.ProxyHandler({})); "
           "o.addheaders = [('User-Agent', sys.argv[2])]; "
           "print(o.open(sys.argv[1], timeout=10).status)")
IPHONE = ("Mozilla/5.0 (iPhone; CPU iPhone OS 17_4 like Mac OS X) AppleWebKit/605.1.15 "
          "(KHTML, like Gecko) Version/17.4 Mobile/15E148 Safari/604.1")


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    program = os.path.abspath(sys.argv[1])
    if not namespaces_allowed():
        print("[arrivals] skipped: ip netns needs root", file=sys.stderr)
        return 77
    net = f"10.77.{os.getpid() % 250 + 1}"
    home = pathlib.Path(tempfile.mkdtemp(prefix="tollamo-arrivals-"))
    try:
        with LanPair(f"ta{os.getpid() % 100000}", net) as lan:
            site = home / "site"
            site.mkdir()
            (site / "index.html").write_text("<h1>arrivals</h1>", encoding="utf-8")
            (home / ".httpserver-manager").mkdir()
            (home / ".httpserver-manager" / "config.json").write_text(json.dumps({
                "version": 1,
                "servers": [{"id": "arr1", "name": "到达", "root_dir": str(site), "port": 0}]}),
                encoding="utf-8")
            script = home / "page.js"
            script.write_text(PAGE_SCRIPT, encoding="utf-8")
            window = WindowInNamespace(program, lan.host, home, script, ["--serve", "到达", "--lan"])
            try:
                check(window, lan, net)
            finally:
                window.stop()
        print("[arrivals] ok: loopback not shown, the phone's address and device shown in the dialog")
        return 0
    except AssertionError as e:
        print(f"[arrivals] FAILED: {e}", file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(home, ignore_errors=True)


def check(window, lan, net):
    said, until = window.said, window.until
    url = until(lambda: said("open"), 90, "the QR dialog to open")
    assert url.startswith(f"http://{net}.1:"), url
    port = url.rsplit(":", 1)[1].rstrip("/")
    until(lambda: said("arrivals") is not None, 10, "the first report of the dialog")

    # Loopback, inside the computer's namespace: not a phone.
    done = sh("ip", "netns", "exec", lan.host, sys.executable, "-c", REQUEST,
              f"http://127.0.0.1:{port}/", IPHONE)
    assert done.stdout.strip() == "200", done
    done = sh("ip", "netns", "exec", lan.phone, sys.executable, "-c", REQUEST, url, IPHONE)
    assert done.stdout.strip() == "200", done
    shown = until(lambda: said("arrivals"), 20, "the phone in the dialog")
    assert shown == f"● 已有设备连上：{net}.2 · iPhone", shown
    reports = [l for l in window.lines() if "[e2e] arrivals " in l]
    assert not any("127.0.0.1" in l for l in reports), reports


if __name__ == "__main__":
    sys.exit(main())
