#!/usr/bin/python3
"""Writes the tray image (tray.png), the application icon (tollamo.svg, tollamo-256.png, and
tollamo.ico for the Windows program and, as ui/favicon.ico, for its page), and the pictures of
the Windows installer's pages (windows/installer-welcome.bmp, windows/installer-header.bmp).

The tray image is drawn pixel by pixel and stored with zlib, so its bytes are the same on every
run; the executable embeds tray.png as it is. The 256 px icon is the SVG rendered by rsvg-convert
(Debian librsvg2-bin). The .ico holds the SVG rendered at each size Windows asks for (16, 20,
24, 32, 48 and 256 px: the tray at 100 % to 200 %, lists, the desktop), each as a PNG entry, so
no size is scaled from another. The installer's pictures are drawn as SVG too, rendered the same
way and stored as the 24-bit bitmaps the installer takes. Run from anywhere:
./resources/make_icons.py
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


# The installer's pages: the welcome and finish pages' left panel (164 x 314, in the accent
# colour with the bars in white) and the header picture of the other pages (150 x 57, the icon
# at its right end on the header's white).
WELCOME_SVG = """<svg xmlns="http://www.w3.org/2000/svg" width="164" height="314" viewBox="0 0 164 314">
  <rect width="164" height="314" fill="#0f6e56"/>
  <g fill="#ffffff" transform="translate(32 56) scale(2.3)">
    <rect x="8" y="8" width="29" height="6" rx="3"/>
    <rect x="8" y="19" width="29" height="6" rx="3"/>
    <rect x="8" y="30" width="29" height="6" rx="3"/>
  </g>
</svg>
"""
HEADER_SVG = """<svg xmlns="http://www.w3.org/2000/svg" width="150" height="57" viewBox="0 0 150 57">
  <rect width="150" height="57" fill="#ffffff"/>
  <g transform="translate(97 5.5) scale(1.045)">
    <rect width="44" height="44" rx="9" fill="#0f6e56"/>
    <g fill="#ffffff">
      <rect x="8" y="8" width="29" height="6" rx="3"/>
      <rect x="8" y="19" width="29" height="6" rx="3"/>
      <rect x="8" y="30" width="29" height="6" rx="3"/>
    </g>
  </g>
</svg>
"""


def png_pixels(data):
    """(width, height, bytes per pixel, rows) of an 8-bit RGB or RGBA PNG without interlacing,
    which is what rsvg-convert writes."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat = 8, b""
    while pos < len(data):
        n = struct.unpack(">I", data[pos:pos + 4])[0]
        kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + n]
        pos += 12 + n
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert depth == 8 and colour in (2, 6) and interlace == 0, (depth, colour, interlace)
            bpp = 4 if colour == 6 else 3
        elif kind == b"IDAT":
            idat += body
    raw = zlib.decompress(idat)
    stride = width * bpp
    rows, prev, i = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[i], bytearray(raw[i + 1:i + 1 + stride])
        i += 1 + stride
        for x in range(stride):
            a = line[x - bpp] if x >= bpp else 0
            b = prev[x]
            c = prev[x - bpp] if x >= bpp else 0
            if kind == 1:
                line[x] = (line[x] + a) & 0xFF
            elif kind == 2:
                line[x] = (line[x] + b) & 0xFF
            elif kind == 3:
                line[x] = (line[x] + ((a + b) >> 1)) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        rows.append(bytes(line))
        prev = line
    return width, height, bpp, rows


def bmp(svg):
    """The SVG rendered and stored as a 24-bit bottom-up bitmap (the pictures are opaque)."""
    done = subprocess.run(["rsvg-convert", "-f", "png"], input=svg.encode(), check=True,
                          capture_output=True)
    width, height, bpp, rows = png_pixels(done.stdout)
    pad = b"\0" * ((4 - width * 3 % 4) % 4)
    pixels = b"".join(
        b"".join(bytes((row[x + 2], row[x + 1], row[x])) for x in range(0, width * bpp, bpp)) + pad
        for row in reversed(rows))
    head = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    return head + info + pixels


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
    (HERE.parent / "ui" / "favicon.ico").write_bytes(data)
    print(f"tollamo.ico and ui/favicon.ico: {len(data)} bytes, sizes {ICO_SIZES}")
    for name, svg in (("installer-welcome.bmp", WELCOME_SVG), ("installer-header.bmp", HEADER_SVG)):
        picture = bmp(svg)
        (HERE / "windows" / name).write_bytes(picture)
        print(f"windows/{name}: {len(picture)} bytes")


if __name__ == "__main__":
    main()
