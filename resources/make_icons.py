#!/usr/bin/python3
"""Writes the tray image (tray.png) and the application icon (tollamo.svg, tollamo-256.png,
and tollamo.ico for the Windows program).

The tray image is drawn pixel by pixel and stored with zlib, so its bytes are the same on every
run; the executable embeds tray.png as it is. The 256 px icon is the SVG rendered by rsvg-convert
(Debian librsvg2-bin). The .ico holds the SVG rendered at each size Windows asks for (16, 20,
24, 32, 48 and 256 px: the tray at 100 % to 200 %, lists, the desktop), each as a PNG entry, so
no size is scaled from another. Run from anywhere: ./resources/make_icons.py
"""

import pathlib
import struct
import subprocess
import zlib

HERE = pathlib.Path(__file__).resolve().parent

SIZE = 44  # tray image, square
BAR_LEFT, BAR_WIDTH, BAR_HEIGHT = 8, 29, 6
BAR_TOPS = (8, 19, 30)
# Rows of a bar that are shorter at both ends, giving rounded ends.
ROW_INSET = {0: 2, 1: 1, 4: 1, 5: 2}


def bar_pixel(x, y):
    for top in BAR_TOPS:
        row = y - top
        if 0 <= row < BAR_HEIGHT:
            inset = ROW_INSET.get(row, 0)
            return BAR_LEFT + inset <= x < BAR_LEFT + BAR_WIDTH - inset
    return False


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def tray_png():
    black, clear = b"\x00\x00\x00\xff", b"\x00\x00\x00\x00"
    # Filter type 0 on every row: the image is mostly runs, which deflate handles best as is.
    raw = b"".join(
        b"\x00" + b"".join(black if bar_pixel(x, y) else clear for x in range(SIZE))
        for y in range(SIZE))
    ihdr = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)  # 8-bit RGBA, no interlace
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw, 9)) +
            chunk(b"IEND", b""))


# The same bars, white, on a rounded square in the accent colour; drawn on the tray's 44 grid.
APP_SVG = """<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 44 44">
  <rect width="44" height="44" rx="9" fill="#0f6e56"/>
  <g fill="#ffffff">
    <rect x="8" y="8" width="29" height="6" rx="3"/>
    <rect x="8" y="19" width="29" height="6" rx="3"/>
    <rect x="8" y="30" width="29" height="6" rx="3"/>
  </g>
</svg>
"""


ICO_SIZES = (16, 20, 24, 32, 48, 256)


def render(size):
    done = subprocess.run(["rsvg-convert", "-w", str(size), "-h", str(size),
                           str(HERE / "tollamo.svg")], check=True, capture_output=True)
    return done.stdout


def ico(images):
    """An icon file of (size, png bytes) entries: header, directory, then the images."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    body = b""
    for size, png in images:
        dim = 0 if size >= 256 else size  # 0 stands for 256 in the directory
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(png), offset)
        offset += len(png)
        body += png
    return out + body


def main():
    png = tray_png()
    (HERE / "tray.png").write_bytes(png)
    print(f"tray.png: {len(png)} bytes")
    (HERE / "tollamo.svg").write_text(APP_SVG, encoding="utf-8")
    subprocess.run(["rsvg-convert", "-w", "256", "-h", "256", "-o", str(HERE / "tollamo-256.png"),
                    str(HERE / "tollamo.svg")], check=True)
    print("tollamo.svg, tollamo-256.png written")
    data = ico([(size, render(size)) for size in ICO_SIZES])
    (HERE / "tollamo.ico").write_bytes(data)
    print(f"tollamo.ico: {len(data)} bytes, sizes {ICO_SIZES}")


if __name__ == "__main__":
    main()
