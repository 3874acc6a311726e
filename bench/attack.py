#!/usr/bin/env python3
"""Slow-client and idle-connection measurements of the program's file service (run by
bench/attack.sh, which provides the display, the executable and the fixture).

For each case the program is started afresh, serving the fixture as one entry, on 127.0.0.1.
After it settles, a normal client fetches /index.html once a second on a new connection, a
sampler reads the program's own /proc status (RSS, peak RSS, descriptors, threads) every 0.2 s,
and the attack runs for a bounded time:

  slowloris  slowhttptest -H: connections that send their request headers a few bytes at a time
  slowbody   slowhttptest -B: POST requests that announce a body and send it a few bytes at a time
  slowread   slowhttptest -X: requests for the 8 MiB file whose answers are read a few bytes at a time
  idle       N connections (default 10,000) opened and left silent until the end
  none       no attack: the control for the other cases' figures

The normal client keeps going for a few seconds after the attack (recovery). Figures: the normal
client's worst and median latency and its failures, the program's peak RSS (VmHWM, reset when the
attack starts) and its growth over the RSS at that moment, the peak descriptor count, and the
attack's own view (connections held open, closed by the server). A 503 answer counts as a
failed fetch: the user does not get the page.

With --server nginx or lighttpd the same cases run against that peer, started by
peers.sh --exec-peer with the configuration of the peer benchmark; its figures are summed over
its processes. Every server starts with the soft descriptor limit a desktop session gives
(--program-nofile, default 1024); the program raises its own to the hard limit.
"""

import argparse
import asyncio
import csv
import json
import os
import resource
import signal
import socket
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def log(msg):
    print(time.strftime("[%H:%M:%S] ") + msg, file=sys.stderr, flush=True)


# ------------------------------------------------------------------ program under test
class Program:
    """The program (server "tollamo") or a peer started through peers.sh --exec-peer."""

    def __init__(self, server, exe, fixture, out, label, nofile):
        self.port = free_port()
        self.home = os.path.join(out, "home-" + label)
        self.log_path = os.path.join(out, label + ".program.log")
        self.log = open(self.log_path, "wb")
        if server == "tollamo":
            cmd = [os.path.join(HERE, "serve-entry.sh"), exe, fixture, str(self.port), self.home]
        else:
            cmd = [os.path.join(HERE, "peers.sh"), fixture, os.path.join(out, "peer-" + label),
                   "--exec-peer", f"{server}:{self.port}"]
        # The program's figures are its own process's; a peer's are summed over its processes
        # (an nginx worker holds the connections, not its master).
        self.whole_tree = server != "tollamo"
        # Own session: the started process (serve-entry.sh and peers.sh exec the server) leads
        # a group that is ended whole.
        self.proc = subprocess.Popen(
            cmd,
            stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT,
            start_new_session=True, preexec_fn=lambda: soft_nofile(nofile))
        self.pid = self.proc.pid

    def wait_ready(self, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                return False
            try:
                if fetch(self.port, "/index.html", 2)[0] == 200:
                    return True
            except OSError:
                pass
            time.sleep(0.2)
        return False

    def stop(self):
        for sig, wait in ((signal.SIGTERM, 5), (signal.SIGKILL, 5)):
            try:
                os.killpg(self.pid, sig)
            except ProcessLookupError:
                break
            try:
                self.proc.wait(timeout=wait)
                break
            except subprocess.TimeoutExpired:
                continue
        try:  # anything left in the group (page processes)
            os.killpg(self.pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            pass
        self.log.close()


def soft_nofile(n):
    """The program starts with the descriptor limit a desktop session gives (soft 1024 under
    systemd), not with the raised one this script holds for its own connections."""
    if n > 0:
        _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(n, hard), hard))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def fetch(port, path, timeout):
    """GET on a new connection; (status, body bytes, seconds to the last byte)."""
    t0 = time.monotonic()
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.settimeout(max(0.1, timeout - (time.monotonic() - t0)))
        s.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nConnection: close\r\n\r\n"
                  .encode())
        data = b""
        while True:
            if time.monotonic() - t0 > timeout:
                raise TimeoutError("answer not complete in time")
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    status = int(head.split(b" ", 2)[1]) if head.startswith(b"HTTP/") else 0
    return status, len(body), time.monotonic() - t0


def tree(pid):
    pids, todo = [], [pid]
    while todo:
        p = todo.pop()
        pids.append(p)
        try:
            for task in os.listdir(f"/proc/{p}/task"):
                with open(f"/proc/{p}/task/{task}/children") as f:
                    todo += [int(x) for x in f.read().split()]
        except OSError:
            pass
    return pids


def proc_status(pid, whole_tree=False):
    """VmRSS, VmHWM, Threads and descriptor count of `pid`, or summed over its tree."""
    out = {"VmRSS": 0, "VmHWM": 0, "Threads": 0, "fds": 0}
    for p in (tree(pid) if whole_tree else [pid]):
        try:
            with open(f"/proc/{p}/status") as f:
                for line in f:
                    k, _, v = line.partition(":")
                    if k in out:
                        out[k] += int(v.split()[0])
            out["fds"] += len(os.listdir(f"/proc/{p}/fd"))
        except (OSError, ValueError):
            if p == pid:
                return None
    return out


def reset_peak(pid, whole_tree=False):
    for p in (tree(pid) if whole_tree else [pid]):
        try:
            with open(f"/proc/{p}/clear_refs", "w") as f:
                f.write("5")
        except OSError:
            pass


def nofile_limits(pid):
    try:
        with open(f"/proc/{pid}/limits") as f:
            for line in f:
                if line.startswith("Max open files"):
                    parts = line.split()
                    return f"{parts[3]}/{parts[4]}"
    except OSError:
        pass
    return "?"


# ------------------------------------------------------------------ observers
class NormalClient(threading.Thread):
    """One fetch of /index.html a second, each on a new connection, every wait bounded."""

    def __init__(self, port, timeout):
        super().__init__(daemon=True)
        self.port, self.timeout = port, timeout
        self.samples = []  # (t, seconds or None, status or error text)
        self.stop_at = None
        self.halt = threading.Event()

    def run(self):
        nxt = time.monotonic()
        while not self.halt.is_set():
            t = time.monotonic()
            try:
                status, _, secs = fetch(self.port, "/index.html", self.timeout)
                self.samples.append((t, secs, status))
            except OSError as e:
                self.samples.append((t, None, type(e).__name__))
            # One a second; after a slow answer the next starts at once, without catching up.
            nxt = max(nxt + 1.0, time.monotonic())
            self.halt.wait(max(0.0, nxt - time.monotonic()))

    def summary(self, since, until):
        chosen = [s for s in self.samples if since <= s[0] < until]
        ok = [s[1] for s in chosen if s[1] is not None and s[2] == 200]
        bad = [s for s in chosen if s[1] is None or s[2] != 200]
        return {
            "fetches": len(chosen),
            "failed": len(bad),
            "failures": sorted({str(s[2]) for s in bad}),
            "median_ms": round(statistics.median(ok) * 1000, 1) if ok else None,
            "worst_ms": round(max(ok) * 1000, 1) if ok else None,
        }


class Sampler(threading.Thread):
    def __init__(self, pid, whole_tree):
        super().__init__(daemon=True)
        self.pid, self.whole_tree = pid, whole_tree
        self.halt = threading.Event()
        self.peak_rss = self.peak_fds = self.peak_threads = 0
        self.last = None
        self.series = []  # (seconds since start, RSS kB, descriptors), one a second

    def run(self):
        t0 = time.monotonic()
        while not self.halt.is_set():
            st = proc_status(self.pid, self.whole_tree)
            if st is None:
                break
            self.last = st
            t = time.monotonic() - t0
            if not self.series or t - self.series[-1][0] >= 1:
                self.series.append((round(t, 1), st.get("VmRSS", 0), st["fds"]))
            self.peak_rss = max(self.peak_rss, st.get("VmRSS", 0))
            self.peak_fds = max(self.peak_fds, st["fds"])
            self.peak_threads = max(self.peak_threads, st.get("Threads", 0))
            self.halt.wait(0.2)


# ------------------------------------------------------------------ attacks
def slowhttptest(mode, port, args, out, label):
    prefix = os.path.join(out, label + ".slowhttptest")
    base = ["slowhttptest", mode, "-g", "-o", prefix, "-c", str(args.conns), "-r", str(args.rate),
            "-l", str(args.duration), "-p", "5"]
    if mode == "-H":
        cmd = base + ["-i", "10", "-x", "24", "-t", "GET",
                      "-u", f"http://127.0.0.1:{port}/index.html"]
    elif mode == "-B":
        cmd = base + ["-i", "10", "-x", "24", "-s", "8192", "-t", "POST",
                      "-u", f"http://127.0.0.1:{port}/index.html"]
    else:
        cmd = base + ["-k", "3", "-n", "5", "-w", "16", "-y", "64", "-z", "32",
                      "-u", f"http://127.0.0.1:{port}/big.bin"]
    log("  " + " ".join(cmd))
    with open(os.path.join(out, label + ".slowhttptest.log"), "wb") as lf:
        try:
            subprocess.run(cmd, stdout=lf, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                           timeout=args.duration + 40)
        except subprocess.TimeoutExpired:
            log("  slowhttptest overran its bound and was killed")
    view = {"command": " ".join(cmd)}
    try:
        with open(prefix + ".csv") as f:
            rows = list(csv.DictReader(f))
        def col(r, name):
            for k, v in r.items():
                if k and k.strip().lower() == name:
                    return int(float(v))
            return 0
        view["max_connected"] = max((col(r, "connected") for r in rows), default=0)
        view["max_pending"] = max((col(r, "pending") for r in rows), default=0)
        view["closed_at_end"] = col(rows[-1], "closed") if rows else 0
        view["connected_at_end"] = col(rows[-1], "connected") if rows else 0
        unavailable = [r for r in rows if col(r, "service available") == 0]
        view["seconds_probe_unavailable"] = len(unavailable)
    except (OSError, ValueError, IndexError) as e:
        view["csv_error"] = str(e)
    return view


async def idle_connections(port, count, hold_s, open_limit_s, connect_batch=500):
    """Opens `count` silent connections, `connect_batch` connects at a time, for at most
    `open_limit_s` seconds; then holds what is open for `hold_s` seconds and reports how many
    were made, failed, left unfinished and closed by the server."""
    opened, failed, closed_times = [], {}, []
    t0 = time.monotonic()
    hold_end = None  # set when the open phase ends

    async def watch(r):
        try:
            while hold_end is None or time.monotonic() < hold_end:
                left = (hold_end or time.monotonic() + 1) - time.monotonic()
                try:
                    data = await asyncio.wait_for(r.read(1), max(0.05, left))
                except asyncio.TimeoutError:
                    continue
                if not data:
                    closed_times.append(time.monotonic() - t0)
                    return
        except OSError:
            closed_times.append(time.monotonic() - t0)

    async def one():
        try:
            r, w = await asyncio.wait_for(asyncio.open_connection("127.0.0.1", port), 10)
        except (OSError, asyncio.TimeoutError) as e:
            key = type(e).__name__
            failed[key] = failed.get(key, 0) + 1
            return None
        opened.append(w)
        return asyncio.create_task(watch(r))

    connects, unfinished = [], 0
    for i in range(0, count, connect_batch):
        left = open_limit_s - (time.monotonic() - t0)
        if left <= 0:
            break
        batch = [asyncio.create_task(one()) for _ in range(min(connect_batch, count - i))]
        connects += batch
        await asyncio.wait(batch, timeout=min(left, 11))
    left = open_limit_s - (time.monotonic() - t0)
    pending = [c for c in connects if not c.done()]
    if pending and left > 0:
        await asyncio.wait(pending, timeout=left)
    for c in connects:
        if not c.done():
            unfinished += 1
            c.cancel()
    seconds_to_open = time.monotonic() - t0
    hold_end = time.monotonic() + hold_s
    watchers = [c.result() for c in connects if c.done() and not c.cancelled() and c.result()]
    asked_attempted = len(connects)
    await asyncio.wait(watchers, timeout=hold_s + 5) if watchers else None
    for w in opened:
        w.close()
    return {
        "asked": count, "attempted": asked_attempted, "opened": len(opened),
        "connect_failed": failed, "unfinished_connects": unfinished,
        "seconds_to_open": round(seconds_to_open, 1), "held_s": hold_s,
        "closed_by_server": len(closed_times),
        "open_at_end": len(opened) - len(closed_times),
        "first_close_s": round(min(closed_times), 1) if closed_times else None,
    }


# ------------------------------------------------------------------ one case
def run_case(name, args):
    log(f"== {name}")
    prog = Program(args.server, args.exe, args.fixture, args.out, name, args.program_nofile)
    result = {"case": name, "server": args.server}
    try:
        if not prog.wait_ready(args.start_timeout):
            result["error"] = f"the program did not answer (see {prog.log_path})"
            return result
        time.sleep(args.settle)  # page load and start-up work done
        result["nofile_soft_hard"] = nofile_limits(prog.pid)
        before = proc_status(prog.pid, prog.whole_tree)
        reset_peak(prog.pid, prog.whole_tree)  # peak RSS starts from here
        result["rss_before_kb"], result["fds_before"] = before["VmRSS"], before["fds"]

        sampler = Sampler(prog.pid, prog.whole_tree)
        client = NormalClient(prog.port, args.client_timeout)
        sampler.start()
        client.start()
        time.sleep(3)  # a few fetches with no attack: the client's own baseline
        t_attack = time.monotonic()
        if name == "slowloris":
            result["attack"] = slowhttptest("-H", prog.port, args, args.out, name)
        elif name == "slowbody":
            result["attack"] = slowhttptest("-B", prog.port, args, args.out, name)
        elif name == "slowread":
            result["attack"] = slowhttptest("-X", prog.port, args, args.out, name)
        elif name == "idle":
            result["attack"] = asyncio.run(
                idle_connections(prog.port, args.idle, args.duration, args.open_limit))
        elif name == "none":
            time.sleep(args.duration)  # the control: same observers, no attack
        t_end = time.monotonic()
        time.sleep(args.recovery)
        client.halt.set()
        client.join(args.client_timeout + 2)
        sampler.halt.set()
        sampler.join(2)

        after = proc_status(prog.pid, prog.whole_tree)
        result["alive_after"] = after is not None and prog.proc.poll() is None
        result["baseline_client"] = client.summary(0, t_attack)
        result["client_during"] = client.summary(t_attack, t_end)
        result["client_after"] = client.summary(t_end, float("inf"))
        hwm = after["VmHWM"] if after else sampler.peak_rss
        result["peak_rss_kb"] = max(hwm, sampler.peak_rss)
        result["rss_growth_kb"] = result["peak_rss_kb"] - result["rss_before_kb"]
        result["peak_fds"] = sampler.peak_fds
        result["peak_threads"] = sampler.peak_threads
        result["fds_after"] = after["fds"] if after else None
        result["attack_seconds"] = round(t_end - t_attack, 1)
        result["series_s_rsskb_fds"] = sampler.series
    finally:
        prog.stop()
    log("  " + json.dumps({k: v for k, v in result.items() if k != "series_s_rsskb_fds"},
                          ensure_ascii=False))
    return result


def render(results, out):
    def mib(kb):
        return "-" if kb is None else f"{kb / 1024:.1f}"

    lines = ["| case | attack's view | normal client during: fetches, failed, median / worst ms "
             "| after | server RSS before → peak MiB (growth) | descriptors before → peak | "
             "still running |", "|---|---|---|---|---|---|---|"]
    for r in results:
        if r.get("server", "tollamo") != "tollamo":
            r = dict(r, case=f"{r['case']} ({r['server']})")
        if "error" in r:
            lines.append(f"| {r['case']} | {r['error']} | | | | | |")
            continue
        a = r.get("attack", {})
        if r["case"].startswith("idle"):
            view = (f"{a.get('opened')} of {a.get('asked')} opened in {a.get('seconds_to_open')} s "
                    f"({a.get('unfinished_connects')} connects unfinished, failures "
                    f"{a.get('connect_failed') or 0}); held {a.get('held_s')} s: "
                    f"{a.get('open_at_end')} open at the end, {a.get('closed_by_server')} closed by "
                    f"the server" + (f" (first after {a['first_close_s']} s)"
                                     if a.get("first_close_s") is not None else ""))
        elif r["case"].startswith("none"):
            view = "none (control)"
        else:
            view = (f"max {a.get('max_connected')} connected, {a.get('connected_at_end')} at the "
                    f"end, {a.get('closed_at_end')} closed; probe unavailable "
                    f"{a.get('seconds_probe_unavailable')} s")
        d, af = r["client_during"], r["client_after"]
        fail = f"{d['failed']}" + (f" ({', '.join(d['failures'])})" if d["failures"] else "")
        lines.append(
            f"| {r['case']} | {view} | {d['fetches']}, {fail}, {d['median_ms']} / {d['worst_ms']} "
            f"| {af['fetches']} fetches, {af['failed']} failed, worst {af['worst_ms']} ms "
            f"| {mib(r['rss_before_kb'])} → {mib(r['peak_rss_kb'])} ({mib(r['rss_growth_kb'])}) "
            f"| {r['fds_before']} → {r['peak_fds']} | {'yes' if r['alive_after'] else 'NO'} |")
    text = "\n".join(lines) + "\n"
    with open(os.path.join(out, "attack.md"), "w") as f:
        f.write(text)
    return text


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", help="the program (for --server tollamo)")
    ap.add_argument("--server", default="tollamo",
                    help="tollamo, or a peer of peers.sh (nginx, lighttpd) for comparison")
    ap.add_argument("--fixture", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--cases", default="none,slowloris,slowbody,slowread,idle")
    ap.add_argument("--duration", type=int, default=60, help="seconds of attack per case")
    ap.add_argument("--conns", type=int, default=1000, help="slowhttptest connections")
    ap.add_argument("--rate", type=int, default=200, help="slowhttptest connections per second")
    ap.add_argument("--idle", type=int, default=10000, help="idle connections")
    ap.add_argument("--open-limit", type=int, default=60,
                    help="seconds allowed for opening the idle connections (then held --duration)")
    ap.add_argument("--program-nofile", type=int, default=1024,
                    help="soft descriptor limit the program starts with (0: inherit)")
    ap.add_argument("--settle", type=float, default=10,
                    help="seconds between the first answer and the start of the measurement")
    ap.add_argument("--recovery", type=float, default=5)
    ap.add_argument("--client-timeout", type=float, default=10)
    ap.add_argument("--start-timeout", type=float, default=60)
    args = ap.parse_args()
    os.makedirs(args.out, exist_ok=True)
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < hard:
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    results = [run_case(c, args) for c in args.cases.split(",") if c]
    with open(os.path.join(args.out, "attack.json"), "w") as f:
        json.dump(results, f, indent=2, ensure_ascii=False)
    print(render(results, args.out), end="")


if __name__ == "__main__":
    main()
