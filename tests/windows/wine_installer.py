#!/usr/bin/env python3
"""The Windows installer under wine: a silent install puts the program, its Start-menu shortcut
and its uninstall entry in place for the current user; the installed program serves; neither
the installer nor the uninstaller touches a running program; a silent uninstall removes the
program and leaves the server list. Also the portable zip: it holds the same executable and the
same LICENSES.txt.

Usage (from scripts/test-windows.sh, which starts the wine session and its display):
  python3 wine_installer.py build-win/Tollamo-Setup-VERSION.exe [CASE...]
The portable zip is looked for next to the installer."""

import pathlib
import re
import shutil
import subprocess
import zipfile

from wine_lib import (Run, free_port, http, linux_path, main, reg_delete, reg_values, tray_empty,
                      until, wine_env, wine_tool)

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
        assert sorted(names) == ["Tollamo/LICENSES.txt", "Tollamo/tollamo.exe"], names
        shipped = z.read("Tollamo/tollamo.exe")
        notices = z.read("Tollamo/LICENSES.txt")
    # The notices name each library linked into the program with the version it was built with.
    text = notices.decode("utf-8")
    for library in ("Tollamo", "libqrencode", "zlib", "Boost", "nlohmann/json", "GCC",
                    "mingw-w64"):
        assert re.search(re.escape(library) + r" \d+", text), \
            f"LICENSES.txt does not name {library} with its version"
    assert "GNU LESSER GENERAL PUBLIC LICENSE" in text, "LICENSES.txt lacks the LGPL's text"
    assert text.count("\n") == text.count("\r\n"), "LICENSES.txt has lines not ended by CRLF"

    local_win, local = folder_of("LOCALAPPDATA")
    _, roaming = folder_of("APPDATA")
    inst_win = local_win + r"\Programs\Tollamo"
    inst = local / "Programs" / "Tollamo"
    shortcut = roaming / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "Tollamo.lnk"
    try:
        assert not inst.exists() and not shortcut.exists(), "left over from an earlier run"

        status = run_setup(setup, "/S")
        assert status == 0, f"silent install ended with {status}"
        assert sorted(p.name for p in inst.iterdir()) == ["LICENSES.txt", "tollamo.exe",
                                                          "uninstall.exe"], list(inst.iterdir())
        assert (inst / "tollamo.exe").read_bytes() == shipped, "installed exe differs from the zip's"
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

        # Once wine has finished with the program, its executable is free.
        until(tray_empty, 60, "wine to finish with the program")
        # The uninstaller copies itself away and runs from there, so its launcher ends at once:
        # wait for what it does.
        assert run_setup(inst / "uninstall.exe", "/S") == 0
        until(lambda: not inst.exists() and not shortcut.exists()
              and reg_values(UNINSTALL_KEY) is None, SETUP_LIMIT,
              lambda: f"the uninstall (folder {list(inst.iterdir()) if inst.exists() else 'gone'},"
                      f" shortcut {shortcut.exists()}, entry {reg_values(UNINSTALL_KEY)})")
        assert home.read_config() == config, "the uninstaller changed the server list"
    finally:
        shutil.rmtree(inst, ignore_errors=True)
        if shortcut.exists():
            shortcut.unlink()
        reg_delete(UNINSTALL_KEY)


if __name__ == "__main__":
    main({"install_and_uninstall": install_and_uninstall})
