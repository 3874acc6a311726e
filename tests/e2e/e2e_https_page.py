#!/usr/bin/env python3
"""HTTPS as the user meets it in the real program's page: the QR dialog of an HTTPS server on a
LAN address, the phone's side of both of its codes, the desktop trust, and the certificate reset.

Two network namespaces made here, joined by a veth pair (10.78.x.1 the computer, 10.78.x.2 the
"phone"), carry all traffic. The program (test variant, serve mode, the record with LAN access
and HTTPS) runs in the computer's namespace on a virtual display; a script in its page opens the
QR dialog, presses "在本机信任此证书", agrees to "重新生成证书" and opens the dialog again,
reporting what it shows; it resets only when the test, done with the first look, sends a request
from the phone's second address. From the phone's namespace: the trust page's code opens on plain HTTP
and serves the certificate whose SHA-256 the dialog shows; the https code opens trusting that
certificate alone. After the reset the dialog shows the new fingerprint, the restarted server
presents a certificate the new authority signed, and the old authority no longer opens it.

Usage (as root, for ip netns): python3 e2e_https_page.py PROGRAM_WITH_TEST_HOOKS
"""

import hashlib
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
  const running = async (more) => {
    for (const end = Date.now() + 60000; Date.now() < end; ) {
      const st = typeof statuses !== 'undefined' && statuses.sec1;
      if (st && st.status === 'running' && more()) return;
      await new Promise((r) => setTimeout(r, 50));
    }
  };
  const dialog = () => ({
    trust: document.getElementById('qr-trust-url').textContent,
    open: document.getElementById('qr-url').textContent,
    trustShown: !document.getElementById('qr-trust-step').classList.contains('hidden'),
    fingerprint: (document.querySelector('#qr-fingerprint code') || {}).textContent || null,
  });
  await running(() => true);
  await showQr('sec1');
  say('qr', dialog());
  await trustOnDesktop();
  const note = document.getElementById('qr-trust-note');
  say('trusted', { text: note.textContent, err: note.classList.contains('err') });
  closeQr();
  // The go-ahead: a request from the phone's second address, once the test has looked.
  for (const end = Date.now() + 60000; Date.now() < end; ) {
    if ((arrivals.get('sec1') || []).some((a) => a.address === 'GO_ADDRESS')) break;
    await new Promise((r) => setTimeout(r, 50));
  }
  window.confirm = () => Promise.resolve(true);
  const before = eventCounts.get('sec1') || 0;
  await regenerateCertificate();
  say('reset', document.getElementById('cert-note').textContent);
  await running(() => (eventCounts.get('sec1') || 0) > before);
  await showQr('sec1');
  say('qr2', dialog());
})();
"""

# Run in the phone's namespace: fetches a URL, trusting only the certificate given in hex (DER),
# and prints the status and the body's first bytes; a refused certificate prints "refused".
FETCH = """
import ssl, sys, urllib.request, urllib.error
url, ca = sys.argv[1], sys.argv[2]
handlers = [urllib.request.ProxyHandler({})]
if ca:
    ctx = ssl.create_default_context(cadata=bytes.fromhex(ca))
    handlers.append(urllib.request.HTTPSHandler(context=ctx))
try:
    r = urllib.request.build_opener(*handlers).open(url, timeout=10)
    sys.stdout.buffer.write(b"%d " % r.status + r.read().hex().encode())
except urllib.error.URLError as e:
    if isinstance(e.reason, ssl.SSLCertVerificationError):
        print("refused")
    else:
        raise
"""


# The go-ahead for the page: one plain request from the phone's second address.
GO = """
import http.client, sys
c = http.client.HTTPConnection(sys.argv[1], int(sys.argv[2]), timeout=10, source_address=(sys.argv[3], 0))
c.request("GET", "/.tollamo/trust")
print(c.getresponse().status)
"""


def fingerprint(der):
    digest = hashlib.sha256(der).hexdigest().upper()
    return ":".join(digest[i:i + 2] for i in range(0, len(digest), 2))


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    program = os.path.abspath(sys.argv[1])
    if not namespaces_allowed():
        print("[https-page] skipped: ip netns needs root", file=sys.stderr)
        return 77
    if shutil.which("certutil") is None:
        print("[https-page] skipped: certutil (libnss3-tools) is needed", file=sys.stderr)
        return 77
    net = f"10.78.{os.getpid() % 250 + 1}"
    home = pathlib.Path(tempfile.mkdtemp(prefix="tollamo-https-page-"))
    try:
        with LanPair(f"tp{os.getpid() % 100000}", net, phone_hosts=(2, 3)) as lan:
            site = home / "site"
            site.mkdir()
            (site / "index.html").write_text("<h1>secure</h1>", encoding="utf-8")
            (home / ".httpserver-manager").mkdir()
            (home / ".httpserver-manager" / "config.json").write_text(json.dumps({
                "version": 1,
                "servers": [{"id": "sec1", "name": "安全", "root_dir": str(site), "port": 0,
                             "lan_access": True, "https": True}]}),
                encoding="utf-8")
            script = home / "page.js"
            script.write_text(PAGE_SCRIPT.replace("GO_ADDRESS", f"{net}.3"), encoding="utf-8")
            window = WindowInNamespace(program, lan.host, home, script, ["--serve", "安全"])
            try:
                check(window, lan, net, home)
            finally:
                window.stop()
        print("[https-page] ok: both codes open on the phone, the fingerprint matches, the desktop "
              "trusts it, and a reset shows and serves the new authority")
        return 0
    except AssertionError as e:
        print(f"[https-page] FAILED: {e}", file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(home, ignore_errors=True)


def check(window, lan, net, home):
    said, until = window.said, window.until

    def fetch(url, ca=b""):
        done = sh("ip", "netns", "exec", lan.phone, sys.executable, "-c", FETCH, url, ca.hex(),
                  check=False)
        assert done.returncode == 0, (url, done.stderr[-600:])
        out = done.stdout.strip()
        if out == "refused":
            return "refused", b""
        status, _, body = out.partition(" ")
        return status, bytes.fromhex(body)

    qr = until(lambda: said("qr"), 90, "the QR dialog to open")
    assert qr["trustShown"], qr
    assert qr["open"].startswith(f"https://{net}.1:"), qr
    origin = qr["open"].rstrip("/").split("//", 1)[1]
    assert qr["trust"] == f"http://{origin}/.tollamo/trust", qr

    # The phone scans ①: the trust page on plain HTTP, and the certificate it offers is the
    # one whose fingerprint the dialog shows.
    status, page = fetch(qr["trust"])
    assert status == "200" and qr["fingerprint"].encode() in page, (status, page[:200])
    status, der = fetch(f"http://{origin}/.tollamo/ca.crt")
    assert status == "200" and fingerprint(der) == qr["fingerprint"], (status, qr)
    # ② opens trusting that certificate alone.
    status, body = fetch(qr["open"], der)
    assert status == "200" and b"secure" in body, (status, body[:200])

    trusted = until(lambda: said("trusted"), 30, "the desktop trust")
    assert not trusted["err"] and "~/.pki/nssdb" in trusted["text"], trusted
    listing = sh("certutil", "-L", "-d", f"sql:{home / '.pki' / 'nssdb'}").stdout
    assert "Tollamo" in listing and "C,," in listing, listing

    host_part, _, port = origin.rpartition(":")
    go = sh("ip", "netns", "exec", lan.phone, sys.executable, "-c", GO, host_part, port, f"{net}.3")
    assert go.stdout.strip() == "200", go
    reset = until(lambda: said("reset"), 30, "the certificate reset")
    qr2 = until(lambda: said("qr2"), 60, "the QR dialog after the reset")
    assert qr2["fingerprint"] and qr2["fingerprint"] != qr["fingerprint"], (qr, qr2)
    assert qr2["fingerprint"] in reset, reset
    status, der2 = fetch(f"http://{qr2['open'].rstrip('/').split('//', 1)[1]}/.tollamo/ca.crt")
    assert status == "200" and fingerprint(der2) == qr2["fingerprint"], (status, qr2)
    # The restarted server's certificate comes from the new authority, not the old one.
    assert fetch(qr2["open"], der2)[0] == "200"
    assert fetch(qr2["open"], der)[0] == "refused"
    text = "\n".join(window.lines())
    assert "PRIVATE KEY" not in text


if __name__ == "__main__":
    sys.exit(main())
