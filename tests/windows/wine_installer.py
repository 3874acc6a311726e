#!/usr/bin/env python3
"""The Windows installer under wine: a silent install puts the program, its console launcher, its
Start-menu shortcut and its uninstall entry in place for the current user; the installed
program serves; neither the installer nor the uninstaller touches a running program; a silent
uninstall removes the program and the window's browser profile and leaves the server list.
Also the portable zip: it holds the same files. And the installer's pages show Tollamo's own
pictures (a screenshot of the welcome page and of the next one).

Usage (from scripts/test-windows.sh, which starts the wine session and its display):
  python3 wine_installer.py build-win/Tollamo-Setup-VERSION.exe [CASE...]
The portable zip is looked for next to the installer."""

import pathlib
import re
import shutil
import struct
import subprocess
import zipfile

from wine_lib import (Run, free_port, http, linux_path, main, reg_delete, reg_values, tray_empty,
                      until, wine_env, wine_tool)

ACCENT = (0x0F, 0x6E, 0x56)  # the panel and the icon of the installer's pictures
WHITE = (0xFF, 0xFF, 0xFF)

ROOT = pathlib.Path(__file__).resolve().parents[2]
UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tollamo"
STARTUP = 90  # seconds for wine, the window and the first lines, on a loaded machine
SETUP_LIMIT = 180  # seconds for a silent install or uninstall


def project_version():
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(tollamo VERSION (\d+\.\d+\.\d+)", text).group(1)


def folder_of(variable):
    """A Windows folder variable of the prefix's user, as (Windows path, Linux path)."""
    win = wine_tool("cmd", "/c", f"echo %{variable}%").strip().splitlines()[-1]
    return win, linux_path(win)


def run_setup(exe, *args):
    """A Windows installer or uninstaller run to its end; its exit status."""
    done = subprocess.run(["wine", str(exe), *args], env=wine_env(), capture_output=True,
                          stdin=subprocess.DEVNULL, timeout=SETUP_LIMIT)
    return done.returncode


def install_and_uninstall(setup, home):
    setup = pathlib.Path(setup).resolve()
    version = project_version()
    assert setup.name == f"Tollamo-Setup-{version}.exe", setup.name
    portable = setup.with_name(f"Tollamo-{version}-portable.zip")
    with zipfile.ZipFile(portable) as z:
        names = [n for n in z.namelist() if not n.endswith("/")]
        assert sorted(names) == ["Tollamo/LICENSES.txt", "Tollamo/tollamo.com",
                                 "Tollamo/tollamo.exe"], names
        shipped = z.read("Tollamo/tollamo.exe")
        launcher = z.read("Tollamo/tollamo.com")
        notices = z.read("Tollamo/LICENSES.txt")
    # The notices name each library linked into the program with the version it was built with.
    text = notices.decode("utf-8")
    for library in ("Tollamo", "libqrencode", "zlib", "Boost", "nlohmann/json", "GCC",
                    "mingw-w64", "OpenSSL", "brotli"):
        assert re.search(re.escape(library) + r" \d+", text), \
            f"LICENSES.txt does not name {library} with its version"
    assert "GNU LESSER GENERAL PUBLIC LICENSE" in text, "LICENSES.txt lacks the LGPL's text"
    assert "TERMS AND CONDITIONS FOR USE, REPRODUCTION, AND DISTRIBUTION" in text, \
        "LICENSES.txt lacks the Apache License's text"
    assert text.count("\n") == text.count("\r\n"), "LICENSES.txt has lines not ended by CRLF"

    local_win, local = folder_of("LOCALAPPDATA")
    _, roaming = folder_of("APPDATA")
    inst_win = local_win + r"\Programs\Tollamo"
    inst = local / "Programs" / "Tollamo"
    profile = local / "Tollamo" / "browser"
    shortcut = roaming / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "Tollamo.lnk"
    try:
        assert not inst.exists() and not shortcut.exists(), "left over from an earlier run"

        status = run_setup(setup, "/S")
        assert status == 0, f"silent install ended with {status}"
        assert sorted(p.name for p in inst.iterdir()) == ["LICENSES.txt", "tollamo.com",
                                                          "tollamo.exe", "uninstall.exe"], \
            list(inst.iterdir())
        assert (inst / "tollamo.exe").read_bytes() == shipped, "installed exe differs from the zip's"
        assert (inst / "tollamo.com").read_bytes() == launcher, \
            "installed launcher differs from the zip's"
        assert (inst / "LICENSES.txt").read_bytes() == notices, \
            "installed LICENSES.txt differs from the zip's"
        target = (inst_win + r"\tollamo.exe").encode()
        link = shortcut.read_bytes()
        assert target in link or target.decode().encode("utf-16-le") in link, \
            f"the shortcut does not name {target}"
        entry = reg_values(UNINSTALL_KEY)
        want = {
            "DisplayName": "Tollamo",
            "DisplayVersion": version,
            "InstallLocation": inst_win,
            "UninstallString": f'"{inst_win}\\uninstall.exe"',
            "QuietUninstallString": f'"{inst_win}\\uninstall.exe" /S',
        }
        assert entry is not None, "no uninstall entry under HKCU"
        assert {k: entry.get(k) for k in want} == want, entry

        # The installed program, from its own folder: serve mode works.
        port = free_port()
        site = home.folder("站点", {"index.html": "<p>已安装</p>"})
        config = home.write_config([{"id": "i1", "name": "安装后", "root_dir": site,
                                     "port": port}])
        with Run(inst / "tollamo.exe", ["--serve", "安装后"]) as run:
            run.wait_for(re.escape(f"[serve] 安装后 → http://127.0.0.1:{port}/"), STARTUP)
            status, headers, body = http(f"http://127.0.0.1:{port}/")
            assert (status, body) == (200, "<p>已安装</p>".encode()), (status, body)
            assert headers.get("cache-control") == "no-store", headers

            # A running program is left alone: both give up with status 2 and change nothing.
            assert run_setup(setup, "/S") == 2, "the installer did not stop at a running program"
            status = run_setup(inst / "uninstall.exe", "/S", f"_?={inst_win}")
            assert status == 2, f"the uninstaller ended with {status} beside a running program"
            assert (inst / "tollamo.exe").read_bytes() == shipped
            assert shortcut.exists() and reg_values(UNINSTALL_KEY) is not None

        # Once wine has finished with the program, its executable is free. The window's browser
        # profile holds the page's addresses with their tokens: the program's cache, which goes.
        until(tray_empty, 60, "wine to finish with the program")
        history = profile / "Default" / "History"
        history.parent.mkdir(parents=True, exist_ok=True)
        history.write_bytes(b"http://127.0.0.1:1/index.html#token=" + b"0" * 32)
        # The uninstaller copies itself away and runs from there, so its launcher ends at once:
        # wait for what it does.
        assert run_setup(inst / "uninstall.exe", "/S") == 0
        until(lambda: not inst.exists() and not shortcut.exists()
              and reg_values(UNINSTALL_KEY) is None and not (local / "Tollamo").exists(),
              SETUP_LIMIT,
              lambda: f"the uninstall (folder {list(inst.iterdir()) if inst.exists() else 'gone'},"
                      f" shortcut {shortcut.exists()}, entry {reg_values(UNINSTALL_KEY)},"
                      f" browser profile {(local / 'Tollamo').exists()})")
        assert home.read_config() == config, "the uninstaller changed the server list"
    finally:
        shutil.rmtree(inst, ignore_errors=True)
        shutil.rmtree(local / "Tollamo", ignore_errors=True)
        if shortcut.exists():
            shortcut.unlink()
        reg_delete(UNINSTALL_KEY)


class Screenshot:
    """One X window as xwd captures it (32 bits per pixel, ZPixmap): its pixels as RGB."""

    def __init__(self, window):
        data = subprocess.run(["xwd", "-silent", "-id", str(window)], capture_output=True,
                              check=True, timeout=30).stdout
        fields = struct.unpack(">25I", data[:100])
        header_size, pixmap_format, bits_per_pixel = fields[0], fields[2], fields[11]
        self.width, self.height, byte_order, bytes_per_line = (fields[4], fields[5], fields[7],
                                                              fields[12])
        ncolors = fields[19]
        assert (pixmap_format, bits_per_pixel) == (2, 32), (pixmap_format, bits_per_pixel)
        self.masks = fields[14:17]
        self.little = byte_order == 0
        self.bytes_per_line = bytes_per_line
        self.pixels = data[header_size + 12 * ncolors:]

    def at(self, x, y):
        i = y * self.bytes_per_line + 4 * x
        value = int.from_bytes(self.pixels[i:i + 4], "little" if self.little else "big")
        rgb = []
        for mask in self.masks:
            shift = (mask & -mask).bit_length() - 1
            rgb.append((value & mask) >> shift)
        return tuple(rgb)

    def count(self, colour, left, top, right, bottom):
        """Pixels of `colour` (within 2 per channel) in the rectangle."""
        return sum(1 for y in range(top, bottom) for x in range(left, right)
                   if all(abs(a - b) <= 2 for a, b in zip(self.at(x, y), colour)))


def installer_pages(setup, home):
    """The welcome page's left panel is Tollamo's (the accent colour with the white bars, not the
    installer maker's picture), and so is the next page's header picture (the icon at its right
    end). The pages are only looked at: the installer is ended on the second one."""
    with Run(pathlib.Path(setup).resolve(), []) as run:
        window = until(lambda: xwindow("^Tollamo 安装$"), 60, "the installer's window")
        # The page is drawn part by part: wait for the panel's colour at its left edge.
        shot = until(lambda: panel_shown(window), 30,
                     "the welcome page's panel in Tollamo's colour")
        panel_height = shot.height * 2 // 3
        # A column near the left edge is the panel's colour from the top down, and across the
        # middle of the panel's height the colour reaches at least the picture's width.
        column = shot.count(ACCENT, 8, 0, 9, panel_height)
        row = shot.count(ACCENT, 0, panel_height // 2, shot.width // 2, panel_height // 2 + 1)
        assert column == panel_height and row >= 164, (column, panel_height, row)
        assert shot.count(WHITE, 0, 0, shot.width // 3, panel_height // 2) > 1000,             "no white bars on the panel"

        # Next (the focused button): the directory page with the header picture at its top right.
        geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", str(window)],
                                  capture_output=True, text=True, timeout=30).stdout
        at = dict(line.split("=") for line in geometry.split())
        subprocess.run(["xdotool", "mousemove", str(int(at["X"]) + 20), str(int(at["Y"]) + 20),
                        "key", "Return"], check=True, timeout=30)
        shot = until(lambda: header_shown(window), 30, "the next page's header picture")
        assert shot.count(ACCENT, 0, 0, shot.width - 120, 90) == 0,             "the accent colour outside the header picture"
        assert run.proc.poll() is None, "the installer ended on its own"


def xwindow(name_pattern):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name_pattern],
                           capture_output=True, text=True, timeout=30).stdout.split()
    return int(found[0]) if found else None


def panel_shown(window):
    """A screenshot once the left edge shows the panel's colour from the top down."""
    shot = Screenshot(window)
    return shot if shot.count(ACCENT, 8, 0, 9, shot.height // 2) == shot.height // 2 else None


def header_shown(window):
    """A screenshot once the header picture shows: the icon's colour in the top right corner."""
    shot = Screenshot(window)
    return shot if shot.count(ACCENT, shot.width - 120, 0, shot.width, 90) > 1500 else None


if __name__ == "__main__":
    main({"install_and_uninstall": install_and_uninstall, "installer_pages": installer_pages})
