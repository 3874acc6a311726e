"""The exported site of the precompressed-file, isolation and text tests, on Linux and under
wine: a build page that loads app.js.br, style.css.gz and mod.wasm.br, a page that fetches an
engine's .unityweb files (brotli with the engine's marker, and gzip), downloads that must stay
raw, corrupt files, texts in UTF-8, GBK and ASCII; and a raw HTTP client that keeps every byte
of the answer (its head as received, the body by its framing) with every wait bounded.

Needs Debian's python3-brotli for the brotli files (gzip is the standard library's)."""

import gzip
import os
import random
import socket
import time

import brotli

# A wasm module exporting add(a, b), with a custom section of noise after it, so that its coded
# form is longer than one piece of a decoded answer.
WASM_ADD = bytes.fromhex(
    "0061736d01000000"            # magic, version
    "0107016002" "7f7f017f"       # type: (i32, i32) -> i32
    "03020100"                    # function 0 has type 0
    "070701036164640000"          # export "add" = function 0
    "0a09010700200020016a0b")     # code: local.get 0, local.get 1, i32.add


def _leb128(n):
    out = bytearray()
    while True:
        byte = n & 0x7F
        n >>= 7
        out.append(byte | (0x80 if n else 0))
        if not n:
            return bytes(out)


def wasm_module(noise_bytes=200 * 1024):
    noise = random.Random(7).randbytes(noise_bytes)
    name = b"noise"
    payload = _leb128(len(name)) + name + noise
    return WASM_ADD + b"\x00" + _leb128(len(payload)) + payload


def app_script(size=300 * 1024):
    """A script that sets a global, long enough to be decoded in many pieces."""
    lines = ["globalThis.appLoaded = 'app-' + (6 * 7);"]
    i = 0
    while sum(len(l) + 1 for l in lines) < size:
        lines.append(f"globalThis.v{i} = {i * 7919 % 100003};")
        i += 1
    return ("\n".join(lines) + "\n").encode()


BUILD_PAGE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>build</title>
<link rel="stylesheet" href="Build/style.css.gz"></head>
<body><p id="out">loading</p>
<script src="Build/app.js.br"></script>
<script>
(async () => {
  const r = { app: globalThis.appLoaded || null, color: getComputedStyle(document.body).color,
              secure: isSecureContext };
  try {
    const { instance } = await WebAssembly.instantiateStreaming(fetch('Build/mod.wasm.br'));
    r.wasm = instance.exports.add(2, 40);
  } catch (e) {
    r.wasm = String(e);
  }
  window.__result = r;
  document.getElementById('out').textContent = JSON.stringify(r);
})();
</script></body></html>
"""

ISOLATION_PAGE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>isolation</title></head><body>
<script>
let sab;
try { sab = new SharedArrayBuffer(16).byteLength; } catch (e) { sab = e.name; }
window.__result = { isolated: crossOriginIsolated, sab, secure: isSecureContext };
</script></body></html>
"""

# A page that fetches two of an engine's .unityweb files and shows the text each decodes to.
UNITYWEB_PAGE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>unityweb</title></head><body>
<script>
(async () => {
  const r = {};
  for (const [key, url] of [['framework', 'Build/game.framework.js.unityweb'],
                            ['data', 'Build/game.data.unityweb']]) {
    try {
      r[key] = await (await fetch(url)).text();
    } catch (e) {
      r[key] = String(e);
    }
  }
  window.__result = r;
})();
</script></body></html>
"""

UNITYWEB_MARKER = b"UnityWeb Compressed Content (brotli)"


def _window_field_bits(first):
    """How many bits of a brotli stream's first byte give its window (RFC 7932, 9.1)."""
    if first & 1 == 0:
        return 1
    return 4 if (first >> 1) & 7 else 7


def unityweb_brotli(data):
    """Brotli as the engine's build writes it: the stream starts with a metadata meta-block
    holding the engine's marker, then the content. The meta-blocks after the window field are
    moved to follow it."""
    plain = brotli.compress(data)
    w = _window_field_bits(plain[0])
    window = plain[0] & ((1 << w) - 1)
    # ISLAST 0, MNIBBLES 3 (a metadata block), reserved 0, MSKIPBYTES 1, MSKIPLEN - 1; then the
    # bits up to the byte's end are zero and the marker follows.
    bits = window | (0b11 << (w + 1)) | (1 << (w + 4)) | ((len(UNITYWEB_MARKER) - 1) << (w + 6))
    head = bits.to_bytes((w + 14 + 7) // 8, "little")
    rest = (int.from_bytes(plain, "little") >> w).to_bytes(len(plain), "little")
    coded = head + UNITYWEB_MARKER + rest
    assert brotli.decompress(coded) == data
    return coded


CHINESE_TEXT = "说明：这是一个导出的网站。\n请用浏览器打开 index.html。\n".encode()
CHINESE_PAGE = "<!DOCTYPE html><html><head><title>页</title></head><body><p>中文页面，没有 meta charset。</p></body></html>".encode()
GBK_TEXT = "中文说明（GBK）".encode("gbk")
ASCII_TEXT = b"plain ascii text\n"
UNITYWEB_FRAMEWORK = b"".join(b"var unityFramework%d = %d;\n" % (i, i * 31) for i in range(4000))
UNITYWEB_DATA = b"".join(b"level %d: data of the engine\n" % i for i in range(4000))


def build_site(root):
    """Writes the site below `root`; returns the original (decoded) bytes by URL path."""
    files = {}

    def put(rel, data):
        path = os.path.join(root, *rel.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)

    app = app_script()
    wasm = wasm_module()
    css = b"body { color: rgb(1, 2, 3); }\n"
    put("index.html", BUILD_PAGE.encode())
    put("isolated.html", ISOLATION_PAGE.encode())
    put("Build/app.js.br", brotli.compress(app))
    put("Build/style.css.gz", gzip.compress(css, mtime=0))
    put("Build/mod.wasm.br", brotli.compress(wasm))
    files.update({"/Build/app.js.br": app, "/Build/style.css.gz": css, "/Build/mod.wasm.br": wasm})
    # An engine's .unityweb files: brotli with the engine's marker, and gzip.
    put("unityweb.html", UNITYWEB_PAGE.encode())
    put("Build/game.framework.js.unityweb", unityweb_brotli(UNITYWEB_FRAMEWORK))
    put("Build/game.data.unityweb", gzip.compress(UNITYWEB_DATA, mtime=0))
    # A download the browser must not unpack.
    archive = gzip.compress(b"an archive the user keeps\n" * 100, mtime=0)
    put("site.tar.gz", archive)
    files["/site.tar.gz"] = archive
    # Corrupt: at once, and after a good start (the answer has begun by then).
    put("Build/broken.js.br", b"this is not brotli at all")
    good = brotli.compress(app)
    late = good[: len(good) // 2] + bytes(b ^ 0x5A for b in good[len(good) // 2:])
    put("Build/late.js.br", late)
    put("说明.txt", CHINESE_TEXT)
    put("page.html", CHINESE_PAGE)
    put("gbk.txt", GBK_TEXT)
    put("ascii.txt", ASCII_TEXT)
    files.update({"/说明.txt": CHINESE_TEXT, "/page.html": CHINESE_PAGE, "/gbk.txt": GBK_TEXT,
                  "/ascii.txt": ASCII_TEXT})
    return files


class Answer:
    def __init__(self, status, head, headers, body, complete):
        self.status = status
        self.head = head          # status line and fields as received, without the blank line
        self.headers = headers    # lower-case name -> value (the last one)
        self.body = body          # the body's bytes, chunks undone
        self.complete = complete  # the framing said the body ended (false: cut short)


def raw_request(port, target, fields=(), method="GET", version="HTTP/1.1", host="127.0.0.1",
                timeout=20):
    """One request on a fresh connection, the answer read to its end by its framing (or until
    the server closes); every read bounded by `timeout`."""
    path = target.encode("utf-8")
    lines = [f"{method} ".encode() + path + f" {version}".encode(),
             f"Host: {host}:{port}".encode(), b"Connection: close"]
    lines += [f.encode() for f in fields]
    with socket.create_connection((host, port), timeout=timeout) as s:
        s.sendall(b"\r\n".join(lines) + b"\r\n\r\n")
        data = bytearray()
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                chunk = s.recv(65536)
            except (ConnectionResetError, socket.timeout):
                break
            if not chunk:
                break
            data += chunk
    end = data.find(b"\r\n\r\n")
    if end < 0:
        raise AssertionError(f"no complete head from {target}: {bytes(data[:200])!r}")
    head = data[:end].decode("latin-1")
    rest = bytes(data[end + 4:])
    headers = {}
    for line in head.split("\r\n")[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    status = int(head.split(" ")[1])
    if method == "HEAD":
        return Answer(status, head, headers, b"", True)
    if headers.get("transfer-encoding") == "chunked":
        body, complete = _unchunk(rest)
        return Answer(status, head, headers, body, complete)
    length = int(headers.get("content-length", "0"))
    return Answer(status, head, headers, rest[:length], len(rest) >= length)


def _unchunk(data):
    body = bytearray()
    at = 0
    while True:
        line_end = data.find(b"\r\n", at)
        if line_end < 0:
            return bytes(body), False
        size = int(data[at:line_end], 16)
        start = line_end + 2
        if len(data) < start + size + 2:
            return bytes(body), False
        body += data[start:start + size]
        at = start + size + 2
        if size == 0:
            return bytes(body), True


def without_date(head):
    return "\r\n".join(l for l in head.split("\r\n") if not l.lower().startswith("date:"))


def check_raw_answers(port, files):
    """The wire cases shared by Linux and Windows: the coded bytes to a client that takes them,
    the decoded ones to one that does not (curl sends no accept-encoding), HEAD as GET, ranges
    of the coded bytes, downloads raw, corrupt files cleanly failed, and the text heads."""
    app = files["/Build/app.js.br"]
    for target in ("/Build/app.js.br", "/Build/mod.wasm.br", "/Build/style.css.gz"):
        plain = raw_request(port, target)
        assert plain.status == 200 and plain.complete, (target, plain.head)
        assert plain.body == files[target], (target, len(plain.body), len(files[target]))
        assert "content-encoding" not in plain.headers, (target, plain.head)
        assert plain.headers.get("vary") == "accept-encoding", (target, plain.head)
        assert "accept-ranges" not in plain.headers, (target, plain.head)
        head = raw_request(port, target, method="HEAD")
        assert without_date(head.head) == without_date(plain.head), (target, head.head, plain.head)
    coded = raw_request(port, "/Build/mod.wasm.br", ["Accept-Encoding: gzip, deflate, br"])
    assert coded.status == 200, coded.head
    assert coded.headers.get("content-type") == "application/wasm", coded.head
    assert coded.headers.get("content-encoding") == "br", coded.head
    assert brotli.decompress(coded.body) == files["/Build/mod.wasm.br"]
    head = raw_request(port, "/Build/mod.wasm.br", ["Accept-Encoding: br"], method="HEAD")
    assert without_date(head.head) == without_date(coded.head), (head.head, coded.head)
    part = raw_request(port, "/Build/mod.wasm.br", ["Accept-Encoding: br", "Range: bytes=10-99"])
    assert part.status == 206, part.head
    assert part.headers.get("content-range") == f"bytes 10-99/{len(coded.body)}", part.head
    assert part.body == coded.body[10:100]
    # Decoded, a range gets the whole 200.
    whole = raw_request(port, "/Build/app.js.br", ["Range: bytes=0-9"])
    assert whole.status == 200 and whole.body == app, whole.head
    gz = raw_request(port, "/Build/style.css.gz", ["Accept-Encoding: gzip"])
    assert gz.headers.get("content-encoding") == "gzip", gz.head
    assert gz.headers.get("content-type") == "text/css", gz.head

    archive = raw_request(port, "/site.tar.gz", ["Accept-Encoding: gzip, br"])
    assert archive.headers.get("content-type") == "application/gzip", archive.head
    assert "content-encoding" not in archive.headers and "vary" not in archive.headers, archive.head
    assert archive.body == files["/site.tar.gz"]

    broken = raw_request(port, "/Build/broken.js.br")
    assert broken.status == 500 and broken.body == b"", broken.head
    late = raw_request(port, "/Build/late.js.br")
    assert late.status == 200 and not late.complete, (late.head, len(late.body))
    assert app.startswith(late.body), "the part that went out is what the file decodes to"

    texts = [("/%E8%AF%B4%E6%98%8E.txt", "text/plain; charset=utf-8"),
             ("/page.html", "text/html; charset=utf-8"),
             ("/gbk.txt", "text/plain"),
             ("/ascii.txt", "text/plain")]
    for target, content_type in texts:
        got = raw_request(port, target)
        assert got.headers.get("content-type") == content_type, (target, got.head)
    ascii_head = raw_request(port, "/ascii.txt").head
    assert without_date(ascii_head) == (
        "HTTP/1.1 200 OK\r\ncontent-type: text/plain\r\ncache-control: no-store\r\n"
        f"accept-ranges: bytes\r\ncontent-length: {len(ASCII_TEXT)}\r\nconnection: close"), ascii_head
