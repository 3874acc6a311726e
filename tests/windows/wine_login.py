#!/usr/bin/env python3
"""Start at login of the Windows program under wine.

- The page's switch, through the program's real bridge (this script plays the page, with the
  token of the window the program opened): the value "Tollamo" under
  HKCU\\...\\CurrentVersion\\Run is written with the program's quoted path and --hidden; the
  switch off removes it.
- A launch from that value, as Explorer makes at login: the tray icon shows, the automatic start
  serves its folder, and no window is opened; a later launch hands over and the window opens.

Usage (from scripts/test-windows.sh, which starts the wine session and its display):
  python3 wine_login.py TOLLAMO_EXE [CASE...]"""

import json
import os
import re

from wine_bridge import Page
from wine_lib import (Run, free_port, http, main, reg_values, tray_empty, until,
                      visible_tray, wine_tool)

STARTUP = 90  # seconds for wine and the program to be up, on a loaded machine
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"


def page_call(page, cmd, args):
    """One command through the bridge, as the page sends it; its JSON value."""
    ws = page.connect()
    try:
        ws.call(1, cmd, args)
        msg = ws.reply(1)
        assert msg.get("ok"), msg
        return json.loads(msg["value"])
    finally:
        ws.close()


def run_value():
    return (reg_values(RUN_KEY) or {}).get("Tollamo")


def login_start(exe, home):
    wine_tool("reg", "delete", RUN_KEY, "/v", "Tollamo", "/f", check=False)
    site = home.folder("站点", {"index.html": "<h1>login</h1>"})
    port = free_port()
    home.write_config([{"id": "s1", "name": "站点一", "root_dir": site, "port": port,
                        "auto_start": True}])
    until(tray_empty, 60, "the tray to empty after earlier runs")
    with Run(exe, []) as first:
        page = Page(home.app_window.url(home.app_window.wait_launches(1, STARTUP, first)[0]))
        answer = page_call(page, "set_login_start", {"on": True})
        assert answer == {"on": True, "blocked": False, "note": ""}, answer
        value = run_value()
        assert page_call(page, "login_start", {}) == answer
    until(tray_empty, 60, "the first launch's icon to go")

    # Explorer starts the value's command line: the quoted path, then --hidden.
    assert value is not None, "no Run value after the switch"
    m = re.fullmatch(r'"([^"]+)" --hidden', value)
    assert m, f"Run value {value!r}"
    program = wine_tool("winepath", "-u", m.group(1)).strip().splitlines()[-1]
    assert os.path.samefile(program, exe), (program, exe)
    launches = len(home.app_window.launches())
    with Run(program, ["--hidden"]) as hidden:
        until(visible_tray, STARTUP, "the tray icon of the start in the tray")
        until(lambda: http(f"http://127.0.0.1:{port}/")[2] == b"<h1>login</h1>", 60,
              "the automatic start")
        assert len(home.app_window.launches()) == launches, "a window opened on a start in the tray"
        with Run(program, []) as second:
            status = second.wait_exit(STARTUP)
            assert status == 0, f"the second launch ended with {status}"
        page = Page(home.app_window.url(home.app_window.wait_launches(launches + 1, 30,
                                                                      hidden)[-1]))
        # Off removes the value.
        answer = page_call(page, "set_login_start", {"on": False})
        assert answer == {"on": False, "blocked": False, "note": ""}, answer
        assert run_value() is None, f"the Run value is still {run_value()!r}"


if __name__ == "__main__":
    main({"login_start": login_start})
