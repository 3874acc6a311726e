#!/usr/bin/env python3
"""Writes ui/qr-demo.svg, the sample QR image the page shows in browser preview.

Encodes the demo address with libqrencode (Debian libqrencode4) as a version 2 symbol
(25 modules) and draws it on a 33 x 33 grid with the 4-module quiet zone, all dark modules as
one path. Usage: tools/make_qr_demo.py [address] > ui/qr-demo.svg
Check: rsvg-convert -w 330 ui/qr-demo.svg > /tmp/q.png && zbarimg -q /tmp/q.png
"""
import ctypes
import ctypes.util
import sys

QR_ECLEVEL_M = 1
QR_MODE_8 = 2
QUIET = 4


class QRcode(ctypes.Structure):
    _fields_ = [("version", ctypes.c_int), ("width", ctypes.c_int),
                ("data", ctypes.POINTER(ctypes.c_ubyte))]


def encode(text):
    lib = ctypes.CDLL(ctypes.util.find_library("qrencode") or "libqrencode.so.4")
    lib.QRcode_encodeString.restype = ctypes.POINTER(QRcode)
    lib.QRcode_encodeString.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.c_int,
                                        ctypes.c_int, ctypes.c_int]
    lib.QRcode_free.argtypes = [ctypes.POINTER(QRcode)]
    code = lib.QRcode_encodeString(text.encode("utf-8"), 2, QR_ECLEVEL_M, QR_MODE_8, 1)
    if not code:
        sys.exit("qrencode failed")
    width = code.contents.width
    # Bit 0 of each byte is the module colour; the other bits describe its role.
    rows = [[code.contents.data[y * width + x] & 1 for x in range(width)] for y in range(width)]
    version = code.contents.version
    lib.QRcode_free(code)
    return version, rows


def main():
    text = sys.argv[1] if len(sys.argv) > 1 else "http://127.0.0.1:8801/"
    version, rows = encode(text)
    if version != 2 or len(rows) != 25:
        sys.exit("address too long for a version 2 symbol")
    size = len(rows) + 2 * QUIET
    parts = []
    for y, row in enumerate(rows):
        x = 0
        while x < len(row):
            if not row[x]:
                x += 1
                continue
            start = x
            while x < len(row) and row[x]:
                x += 1
            # One horizontal run per subpath keeps the path short.
            parts.append(f"M{start + QUIET},{y + QUIET}h{x - start}v1h-{x - start}z")
    sys.stdout.write(
        f'<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 {size} {size}" '
        f'width="{size * 8}" height="{size * 8}" shape-rendering="crispEdges">'
        f'<rect width="{size}" height="{size}" fill="#ffffff"/>'
        f'<path fill="#000000" d="{"".join(parts)}"/></svg>\n')


if __name__ == "__main__":
    main()
