#!/usr/bin/env bash
# bench/serve-entry.sh EXE ROOT PORT HOME_DIR [NAME]
#
# Starts the program the way a user starts one server from the console:
# writes HOME_DIR/.httpserver-manager/config.json with one entry NAME
# (default "bench") serving ROOT, then execs `EXE --serve NAME --port PORT`
# with HOME=HOME_DIR. The program is this script's process afterwards (exec),
# so a caller measuring the process it started measures the program itself;
# its page processes become its children.
#
# Needs a display and a session bus: run-peers.sh and attack.sh start a
# virtual display and a private bus around everything when there is none.
set -euo pipefail

(($# >= 4)) || { echo "usage: $0 EXE ROOT PORT HOME_DIR [NAME]" >&2; exit 2; }
EXE=$1 ROOT=$2 PORT=$3 HOME_DIR=$4 NAME=${5:-bench}
[[ -x $EXE ]] || { echo "serve-entry.sh: no executable at $EXE" >&2; exit 2; }
[[ -n ${DISPLAY:-} ]] || { echo "serve-entry.sh: DISPLAY is not set" >&2; exit 2; }

mkdir -p "$HOME_DIR/.httpserver-manager"
python3 - "$HOME_DIR/.httpserver-manager/config.json" "$NAME" "$ROOT" "$PORT" <<'PY'
import json, sys
path, name, root, port = sys.argv[1:]
entry = {"id": "bench1", "name": name, "root_dir": root, "port": int(port), "index_file": "",
         "auto_start": False, "lan_access": False, "spa_fallback": False, "created_at": ""}
with open(path, "w", encoding="utf-8") as f:
    json.dump({"version": 1, "servers": [entry]}, f, indent=2, ensure_ascii=False)
PY

export HOME=$HOME_DIR
exec "$EXE" --serve "$NAME" --port "$PORT"
