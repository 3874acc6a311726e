#!/usr/bin/env python3
"""HTTPS through the real program in serve mode (--https), as browsers and phones meet it:
Debian's Chromium trusting the user's authority from an NSS database in the test's HOME, on
127.0.0.1 and on a 10.x LAN address in network namespaces of the test's own; the authority's
name constraint holding in Chromium and OpenSSL for a leaf that the test signs itself with the
authority's key; and the phone's trust page, certificate and profile on plain HTTP.

Usage: e2e_https.py TOLLAMO_EXE [CASE...]. Exits 77 (skipped) when a case cannot run here: no
node, Chromium, certutil or openssl, or (the LAN case) no permission to make network
namespaces."""

import base64
import hashlib
import html
import http.server
import json
import os
import plistlib
import re
import resource
import shutil
import socket
import ssl
import subprocess
import sys
import threading
import time

from e2e_lib import Run, free_port, main

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
import exports_fixture as fx  # noqa: E402
from e2e_exports import CHROMIUM, PhoneNetwork, Skip, need_browser, run_case  # noqa: E402

STARTUP = 60  # seconds for the window, the page and the first lines, on a loaded machine
RUNNING = r'\[serve\] 状态事件: \{"id":"h1","status":"running",.*'
PAGE = b"""<!DOCTYPE html><html><head><meta charset="utf-8"><title>https</title></head><body>
<script>
let sab;
try { sab = new SharedArrayBuffer(8).byteLength; } catch (e) { sab = e.name; }
window.__result = { secure: isSecureContext, isolated: crossOriginIsolated, sab,
                    protocol: location.protocol };
</script></body></html>
"""
RESULT = "window.__result"
KEY_MARK = "PRIVATE KEY"


def need_tools(*tools):
    need_browser()
    for tool in tools:
        if not shutil.which(tool):
            raise Skip(f"{tool} missing")


def tls_folder(home):
    return os.path.join(home.config_dir, "tls")


def authority_der(home):
    """The authority's certificate as the program keeps it (PEM or DER), as DER."""
    with open(os.path.join(tls_folder(home), "ca.crt"), "rb") as f:
        data = f.read()
    if data.lstrip().startswith(b"-----BEGIN"):
        return ssl.PEM_cert_to_DER_cert(data.decode("ascii"))
    return data


def authority_pem(home):
    """A PEM copy of the certificate, for the tools that take it."""
    path = os.path.join(home.path, "authority.pem")
    with open(path, "w") as f:
        f.write(ssl.DER_cert_to_PEM_cert(authority_der(home)))
    return path


def fingerprint(der):
    return ":".join(f"{b:02X}" for b in hashlib.sha256(der).digest())


def trust_in_nss(home):
    """Imports the authority into $HOME/.pki/nssdb, where Chromium looks for what a user trusts."""
    folder = os.path.join(home.path, ".pki", "nssdb")
    steps = [["-A", "-n", "Tollamo 测试", "-t", "C,,", "-a", "-i", authority_pem(home)]]
    # Chromium makes the database on its first start; before that the test does.
    if not os.path.exists(os.path.join(folder, "cert9.db")):
        os.makedirs(folder, exist_ok=True)
        steps.insert(0, ["-N", "--empty-password"])
    for args in steps:
        subprocess.run(["certutil", "-d", "sql:" + folder, *args], check=True,
                       capture_output=True, timeout=30)


def probe(home, pages, args=(), chromium=None):
    """Per page what https_probe.js found, Chromium running with the test's HOME."""
    env = dict(os.environ, HOME=home.path)
    if chromium:
        env["TOLLAMO_CHROMIUM"] = chromium
    done = subprocess.run(["node", os.path.join(HERE, "https_probe.js"),
                           json.dumps({"args": list(args), "pages": pages})],
                          env=env, capture_output=True, text=True, timeout=240)
    if done.returncode != 0:
        raise AssertionError("the browser probe failed:\n" + done.stderr[-3000:])
    print("  probe: " + done.stdout.strip()[:600], flush=True)
    return json.loads(done.stdout)


def serve(exe, home, site, flags=(), wrap=()):
    """The program serving `site` with `flags`; (run, the running event's address, port)."""
    port = free_port()
    home.write_config([{"id": "h1", "name": "安全站点", "root_dir": site, "port": port}])
    run = Run(exe, ["--serve", "安全站点", *flags], home, wrap=wrap)
    try:
        line = run.wait_for(RUNNING, STARTUP)
    except BaseException:
        run.kill()
        raise
    return run, re.search(r'"detail":"([^"]+)"', line).group(1), port


def opened_securely(result, issuer):
    assert result["opened"] and result["error"] is None, result
    assert result["status"] == 200, result
    assert result["security"]["issuer"] == issuer, result["security"]
    assert result["value"]["secure"] is True and result["value"]["protocol"] == "https:", result


def refused_certificate(result):
    assert not result["opened"] and re.search(r"net::ERR_CERT_", result["error"] or ""), result


def common_name(home):
    done = subprocess.run(["openssl", "x509", "-in", authority_pem(home), "-noout", "-subject",
                           "-nameopt", "utf8,sep_multiline"], capture_output=True, text=True,
                          timeout=30, check=True)
    return re.search(r"^\s*CN=(.*)$", done.stdout, re.M).group(1)


def loopback_trusted(exe, home):
    """https://127.0.0.1:PORT/ is refused while the authority is not trusted, and opens without
    a certificate error once it is in the NSS database; with --isolated the page is also
    cross-origin isolated."""
    need_tools("certutil", "openssl")
    site = home.folder("site", {"index.html": PAGE})
    run, address, port = serve(exe, home, site, ["--https"])
    with run:
        assert address == f"http://127.0.0.1:{port}/", address
        url = f"https://127.0.0.1:{port}/"
        [untrusted] = probe(home, [{"url": url, "value": RESULT}])
        refused_certificate(untrusted)
        trust_in_nss(home)
        issuer = common_name(home)
        [page] = probe(home, [{"url": url, "value": RESULT}])
        opened_securely(page, issuer)
        assert page["value"]["isolated"] is False, page["value"]
    run, _, port = serve(exe, home, site, ["--https", "--isolated"])
    with run:
        [page] = probe(home, [{"url": f"https://127.0.0.1:{port}/", "value": RESULT}])
        opened_securely(page, issuer)
        assert page["value"]["isolated"] is True and page["value"]["sab"] == 8, page["value"]


def leaf_names(pem_text):
    done = subprocess.run(["openssl", "x509", "-noout", "-ext", "subjectAltName"],
                          input=pem_text, capture_output=True, text=True, timeout=30, check=True)
    return done.stdout


def lan_trusted(exe, home):
    """On a 10.x LAN address with --lan --https: the running event gives the https address, the
    leaf served there covers it and verifies against the authority (OpenSSL, from the phone's
    namespace). Chromium on the phone reaches the trust page on plain HTTP, whose link is that
    address, refused until the authority is trusted and then a secure context (plain HTTP on
    the same port is not one)."""
    need_tools("certutil", "openssl")
    site = home.folder("site", {"index.html": PAGE})
    with PhoneNetwork() as net:
        run, address, port = serve(exe, home, site, ["--lan", "--https"],
                                   wrap=["ip", "netns", "exec", net.host])
        with run:
            assert address == f"https://10.77.0.1:{port}/", address
            done = subprocess.run(
                ["ip", "netns", "exec", net.phone, "openssl", "s_client", "-connect",
                 f"10.77.0.1:{port}", "-CAfile", authority_pem(home), "-verify_ip", "10.77.0.1",
                 "-verify_return_error"],
                stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=30)
            assert "Verify return code: 0 (ok)" in done.stdout, done.stdout + done.stderr
            leaf = re.search(r"-----BEGIN CERTIFICATE-----.*?-----END CERTIFICATE-----",
                             done.stdout, re.S).group(0)
            names = leaf_names(leaf)
            assert "IP Address:10.77.0.1" in names, names
            # Before the phone trusts anything: the trust page on plain HTTP links the https
            # address, which is refused.
            plain = f"http://10.77.0.1:{port}/"
            link = "document.getElementById('open-https').href"
            trust, refused = probe(home, [{"url": plain + ".tollamo/trust", "value": link},
                                          {"url": address, "value": RESULT}],
                                   chromium=net.chromium)
            assert trust["opened"] and trust["value"] == address, trust
            refused_certificate(refused)
            trust_in_nss(home)
            page, insecure = probe(home, [{"url": address, "value": RESULT},
                                          {"url": plain, "value": RESULT}], chromium=net.chromium)
            opened_securely(page, common_name(home))
            # The same port on plain HTTP: the secure context is the certificate's doing.
            assert insecure["opened"] and insecure["value"]["secure"] is False, insecure


class LeafServer:
    """A tiny HTTPS server on 127.0.0.1 with a given certificate chain and key, in a thread."""

    def __init__(self, chain, key):
        class Answer(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_response(200)
                self.send_header("content-type", "text/html; charset=utf-8")
                self.send_header("content-length", str(len(PAGE)))
                self.end_headers()
                self.wfile.write(PAGE)

            def log_message(self, *args):
                pass

        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(chain, key)
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Answer)
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()
        self.thread.join(10)


def sign_leaf(home, name):
    """A server certificate for the DNS name `name`, signed with the authority's own key as the
    program keeps it: (chain file, key file)."""
    folder = os.path.join(home.path, "forged-" + name)
    os.makedirs(folder)
    key, request, leaf, ext = (os.path.join(folder, n) for n in ("key.pem", "req.pem", "leaf.pem",
                                                                  "ext.cnf"))
    with open(ext, "w") as f:
        f.write(f"subjectAltName=DNS:{name}\nextendedKeyUsage=serverAuth\n"
                "basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                "authorityKeyIdentifier=keyid\n")
    for args in (["req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                  "-nodes", "-keyout", key, "-subj", f"/CN={name}", "-out", request],
                 ["x509", "-req", "-in", request, "-CA", authority_pem(home), "-CAkey",
                  os.path.join(tls_folder(home), "ca.key"), "-set_serial", "0x5eed" + os.urandom(6).hex(),
                  "-days", "30", "-extfile", ext, "-out", leaf]):
        subprocess.run(["openssl", *args], check=True, capture_output=True, timeout=30)
    chain = os.path.join(folder, "chain.pem")
    with open(chain, "w") as out, open(leaf) as first, open(authority_pem(home)) as second:
        out.write(first.read() + second.read())
    return chain, key, leaf


def name_constraint(exe, home):
    """A leaf for example.com signed with the authority's key is refused by OpenSSL and by
    Chromium trusting the authority; one for a name under .local, signed the same way and served
    the same way, opens: the refusal is the constraint's."""
    need_tools("certutil", "openssl")
    site = home.folder("site", {"index.html": PAGE})
    run, _, _ = serve(exe, home, site, ["--https"])
    run.kill()  # it has made the authority; the rest needs only its files
    trust_in_nss(home)
    servers = []
    try:
        pages, rules = [], []
        for name in ("example.com", "trust-check.local"):
            chain, key, leaf = sign_leaf(home, name)
            done = subprocess.run(["openssl", "verify", "-CAfile", authority_pem(home), leaf],
                                  capture_output=True, text=True, timeout=30)
            if name == "example.com":
                assert done.returncode != 0 and "permitted subtree violation" in done.stdout + \
                    done.stderr, done.stdout + done.stderr
            else:
                assert done.returncode == 0, done.stdout + done.stderr
            servers.append(LeafServer(chain, key))
            rules.append(f"MAP {name} 127.0.0.1")
            pages.append({"url": f"https://{name}:{servers[-1].port}/", "value": RESULT})
        public, local = probe(home, pages, ["--host-resolver-rules=" + ", ".join(rules)])
        refused_certificate(public)
        opened_securely(local, common_name(home))
    finally:
        for server in servers:
            server.close()


def get_over_tls(port, target, cafile):
    context = ssl.create_default_context(cafile=cafile)
    context.check_hostname = False  # an IP address; the LAN case checks the names
    with socket.create_connection(("127.0.0.1", port), timeout=20) as raw, \
            context.wrap_socket(raw) as s:
        s.sendall(f"GET {target} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nConnection: close\r\n\r\n"
                  .encode())
        data = b""
        while chunk := s.recv(65536):
            data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    return head.decode("latin-1"), body


def trust_page(exe, home):
    """With --https the trust page, the certificate and the profile answer on plain HTTP (and on
    HTTPS alike) with their types; the certificate is the authority's, the profile parses and
    carries it; the page shows the fingerprint and, in Chromium, puts the device's own steps
    first (all open without script) and links the https address on the port it was reached on.
    Nothing key-like is in any answer, console line or config.json; without --https the paths
    are the folder's own again."""
    need_tools("openssl")
    site = home.folder("site", {"index.html": PAGE, ".tollamo/ca.crt": b"the folder's own"})
    run, _, port = serve(exe, home, site, ["--https"])
    with run:
        der = authority_der(home)
        cn = common_name(home)
        answers = {t: fx.raw_request(port, t) for t in
                   ("/.tollamo/trust", "/.tollamo/ca.crt", "/.tollamo/ca.mobileconfig", "/")}
        types = {"/.tollamo/trust": "text/html; charset=utf-8",
                 "/.tollamo/ca.crt": "application/x-x509-ca-cert",
                 "/.tollamo/ca.mobileconfig": "application/x-apple-aspen-config"}
        for target, kind in types.items():
            got = answers[target]
            assert got.status == 200 and got.complete, got.head
            assert got.headers["content-type"] == kind, got.head
        assert answers["/.tollamo/ca.crt"].body == der
        page = answers["/.tollamo/trust"].body.decode("utf-8")
        assert fingerprint(der) in page, page
        assert html.escape(cn, quote=False) in page, (cn, page)
        profile = plistlib.loads(answers["/.tollamo/ca.mobileconfig"].body, fmt=plistlib.FMT_XML)
        [root] = profile["PayloadContent"]
        assert root["PayloadType"] == "com.apple.security.root", root
        assert root["PayloadContent"] == der and profile["PayloadDisplayName"] == cn, profile
        # The same over TLS, trusting only the authority.
        head, body = get_over_tls(port, "/.tollamo/ca.crt", authority_pem(home))
        assert head.startswith("HTTP/1.1 200") and body == der, head

        desktop = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) " \
                  "Chrome/120.0 Safari/537.36"
        agents = {
            "ios": "Mozilla/5.0 (iPhone; CPU iPhone OS 17_2 like Mac OS X) AppleWebKit/605.1.15 "
                   "(KHTML, like Gecko) Version/17.2 Mobile/15E148 Safari/604.1",
            "android": "Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like "
                       "Gecko) Chrome/120.0 Mobile Safari/537.36",
            "desktop": desktop,
        }
        shown = ("({ order: [...document.querySelectorAll('#steps > details')].map((d) => d.id),"
                 " open: [...document.querySelectorAll('#steps > details')].filter((d) => d.open)"
                 ".map((d) => d.id), link: document.getElementById('open-https').href,"
                 " linkShown: !document.getElementById('open-https').hidden,"
                 " fingerprint: document.getElementById('fingerprint').textContent })")
        url = f"http://127.0.0.1:{port}/.tollamo/trust"
        pages = [{"url": url, "value": shown, "userAgent": agent} for agent in agents.values()]
        pages.append({"url": url, "value": shown, "userAgent": agents["ios"], "javaScript": False})
        # At an address without a port (80 for http), the https link still names port 80.
        pages.append({"url": "http://phone-test.local/.tollamo/trust", "value": shown,
                      "userAgent": desktop,
                      "fulfil": {"body64": base64.b64encode(page.encode()).decode(),
                                 "type": "text/html; charset=utf-8"}})
        results = probe(home, pages)
        for result in results:
            assert result["opened"] and result["errors"] == [], result
            assert result["value"]["fingerprint"] == fingerprint(der), result["value"]
        for (own, _), result in zip(agents.items(), results):
            others = [s for s in ("ios", "android", "desktop") if s != own]
            assert result["value"]["order"] == [own] + others, (own, result["value"])
            assert result["value"]["open"] == [own], (own, result["value"])
            assert result["value"]["link"] == f"https://127.0.0.1:{port}/", result["value"]
            assert result["value"]["linkShown"], result["value"]
        no_script = results[3]["value"]
        assert no_script["open"] == ["ios", "android", "desktop"], no_script
        assert not no_script["linkShown"], no_script
        assert results[4]["value"]["link"] == "https://phone-test.local:80/", results[4]["value"]

        everything = [a.head.encode() + a.body for a in answers.values()]
        everything.append(body)
    # Every line the program printed, to its end.
    while run.next_line(time.monotonic() + 5) is not None:
        pass
    everything += [line.encode() for line in run.lines + run.stderr_lines()]
    everything.append(home.read_config())
    # The key file is PEM here: neither its marker nor a line of its body may show anywhere.
    with open(os.path.join(tls_folder(home), "ca.key"), "rb") as f:
        key = f.read()
    assert KEY_MARK.encode() in key, key[:40]
    body_lines = [l for l in key.splitlines() if l and not l.startswith(b"-----")]
    assert body_lines, key[:40]
    for text in everything:
        assert KEY_MARK.encode() not in text, text[:200]
        for line in body_lines:
            assert line not in text, text[:200]

    run, _, port = serve(exe, home, site)
    with run:
        assert fx.raw_request(port, "/.tollamo/trust").status == 404
        assert fx.raw_request(port, "/.tollamo/ca.crt").body == b"the folder's own"


REQUEST_LIMIT = 20  # seconds: the program's bound on a request, handshake included
FLOOD = 1000
PLACES = 512  # connections one server holds at most


def secure_get(port, ca_pem, timeout=30):
    """GET / over TLS trusting only `ca_pem`, checking the certificate is for 127.0.0.1 (no SNI
    is sent for an address); the status line and body."""
    ctx = ssl.create_default_context(cafile=ca_pem)
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as raw:
        with ctx.wrap_socket(raw, server_hostname="127.0.0.1") as tls:
            tls.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
            answer = b""
            while chunk := tls.recv(65536):
                answer += chunk
    head, _, body = answer.partition(b"\r\n\r\n")
    return head.split(b"\r\n", 1)[0], body


def client_hello():
    """The first flight of a real TLS client, as bytes."""
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    tls = ssl.create_default_context().wrap_bio(incoming, outgoing, server_hostname="localhost")
    try:
        tls.do_handshake()
    except ssl.SSLWantReadError:
        pass
    return outgoing.read()


def closed_by_server(sock, deadline):
    """Whether the server ends `sock` (end of stream or reset) before `deadline` (monotonic)."""
    while time.monotonic() < deadline:
        sock.settimeout(max(0.05, min(1.0, deadline - time.monotonic())))
        try:
            if sock.recv(4096) == b"":
                return True
        except socket.timeout:
            continue
        except OSError:
            return True
    return False


def old_version_refused(port, flag):
    done = subprocess.run(["openssl", "s_client", "-connect", f"127.0.0.1:{port}", flag,
                           "-cipher", "DEFAULT@SECLEVEL=0"], stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, timeout=30)
    return done.returncode != 0 and "alert protocol version" in done.stdout + done.stderr


def handshake_abuse(exe, home):
    """The real program with --https under handshakes that go wrong: garbage after 0x16 is
    closed; a truncated ClientHello and one trickled a byte a second are cut at the request
    limit, not before; TLS 1.0 and 1.1 get the server's protocol-version alert; 1,000
    half-begun handshakes at once leave the program running, the process's other server
    answering, and the flooded one holding no more than its places. Between them a client that
    trusts only the user's authority and sends no SNI is answered."""
    if not shutil.which("openssl"):
        raise Skip("openssl missing")
    site = home.folder("site", {"index.html": "<h1>安全</h1>"})
    port, other_port = free_port(), free_port()
    home.write_config([
        {"id": "h1", "name": "安全站点", "root_dir": site, "port": port},
        {"id": "o1", "name": "另一个", "root_dir": home.folder("other", {"index.html": "other"}),
         "port": other_port, "auto_start": True},
    ])
    run = Run(exe, ["--serve", "安全站点", "--https"], home)
    with run:
        run.wait_for(RUNNING, STARTUP)
        ca = authority_pem(home)
        expected = (b"HTTP/1.1 200 OK", "<h1>安全</h1>".encode())
        assert secure_get(port, ca) == expected

        with socket.create_connection(("127.0.0.1", port), timeout=10) as garbage:
            garbage.sendall(b"\x16" + b"\xff" * 300)
            assert closed_by_server(garbage, time.monotonic() + 10), "garbage after 0x16"
        assert secure_get(port, ca) == expected

        hello = client_hello()
        truncated = socket.create_connection(("127.0.0.1", port), timeout=10)
        truncated.sendall(hello[:len(hello) // 2])
        slow = socket.create_connection(("127.0.0.1", port), timeout=10)
        started = time.monotonic()
        stop = threading.Event()

        def trickle():
            for byte in hello:
                if stop.wait(1):
                    return
                try:
                    slow.send(bytes([byte]))
                except OSError:
                    return

        threading.Thread(target=trickle, daemon=True).start()
        try:
            assert secure_get(port, ca) == expected  # served meanwhile
            deadline = started + REQUEST_LIMIT + 25
            assert closed_by_server(truncated, deadline), "a truncated hello held past the limit"
            assert closed_by_server(slow, deadline), "a trickled hello held past the limit"
            held = time.monotonic() - started
            assert held >= REQUEST_LIMIT - 1, f"cut after {held:.1f} s, before the limit"
        finally:
            stop.set()
            truncated.close()
            slow.close()

        assert old_version_refused(port, "-tls1"), "TLS 1.0 not refused by the server"
        assert old_version_refused(port, "-tls1_1"), "TLS 1.1 not refused by the server"

        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if soft < FLOOD + 100:
            resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, FLOOD + 500), hard))
        flood = []
        try:
            for _ in range(FLOOD):
                sock = socket.socket()
                sock.settimeout(10)
                try:
                    sock.connect(("127.0.0.1", port))
                    sock.sendall(hello[:5])  # a record header, nothing more
                except OSError:
                    sock.close()
                    continue  # the system's queue is full: the server is not accepting yet
                flood.append(sock)
            assert len(flood) >= FLOOD // 2, len(flood)
            # The other server of the process answers as if nothing happened.
            other = fx.raw_request(other_port, "/")
            assert (other.status, other.body) == (200, b"other"), other.head
            # The flooded one holds no more than its places: past them, the server closes.
            deadline = time.monotonic() + 60
            cut = 0
            for sock in flood:
                if cut >= len(flood) - PLACES:
                    break
                cut += closed_by_server(sock, deadline)
            assert cut >= len(flood) - PLACES, f"only {cut} of {len(flood)} closed"
            assert run.proc.poll() is None, "the program ended under the flood"
        finally:
            for sock in flood:
                sock.close()
        assert secure_get(port, ca) == expected
        print(f"  flood: {len(flood)} half-begun handshakes held open at once", flush=True)


if __name__ == "__main__":
    main({"loopback_trusted": run_case(loopback_trusted), "lan_trusted": run_case(lan_trusted),
          "name_constraint": run_case(name_constraint), "trust_page": run_case(trust_page),
          "handshake_abuse": run_case(handshake_abuse)})
