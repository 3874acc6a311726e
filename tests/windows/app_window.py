#!/usr/bin/python3
"""Stands in for the browser that the Windows program opens its window with, in the wine tests.

wine_lib.AppWindow copies this file as msedge.exe and registers it under App Paths; wine runs it
as a Linux program when the Windows program starts "msedge.exe". It appends its arguments and
process id to the record named in msedge.json beside it, and with "open_page" it opens the --app
page in headless Chromium with a profile of its own, in a process group of its own (so the test
can end it by that id). Chromium's sandbox is off: the tests run as root."""

import json
import os
import pathlib
import sys
import tempfile

here = pathlib.Path(sys.argv[0]).resolve()
settings = json.loads(here.with_name(here.stem + ".json").read_text())
args = sys.argv[1:]
apps = [a[len("--app="):] for a in args if a.startswith("--app=")]
opens = settings["open_page"] and len(apps) == 1
# A process group of its own, which the test ends by this process's id. wine may have made it a
# group leader already, and then setsid() is refused.
if os.getpgid(0) != os.getpid():
    os.setsid()
with open(settings["record"], "a") as f:
    f.write(json.dumps({"args": args, "pid": os.getpid() if opens else None}) + "\n")
if not opens:
    sys.exit(0)
profile = tempfile.mkdtemp(prefix="chromium-", dir=settings["profiles"])
os.execv(settings["chromium"], [
    settings["chromium"], "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
    "--disable-quic", f"--user-data-dir={profile}", "--window-size=1024,640", apps[0]])
