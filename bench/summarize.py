#!/usr/bin/env python3
"""Summary of one run-peers.sh output folder: the side-by-side table and the targets as ratios.

    python3 bench/summarize.py OUT_DIR [--ours tollamo]

Peers for "best peer" are lighttpd and nginx (what a user would run instead); "limit" is the
machine's ceiling and is shown apart. The program's figures are those of its own process
(peers.sh --own-comm): its CPU per request and its RSS growth; the process tree's sums (which
add the page processes) are shown beside them.
"""

import csv
import os
import statistics
import sys

PEERS = ("lighttpd", "nginx")


def num(x):
    try:
        return float(x)
    except (TypeError, ValueError):
        return None


def load(out):
    rows = [r for r in csv.DictReader(open(os.path.join(out, "results.tsv")), delimiter="\t")
            if r.get("kept") != "no"]
    groups = {}
    for r in rows:
        groups.setdefault((r["peer"], r["case"], r["mode"]), []).append(r)
    return groups


def median_of(rs, key):
    v = [num(r.get(key)) for r in rs]
    v = [x for x in v if x is not None]
    return statistics.median(v) if v else None


def main():
    out = sys.argv[1]
    ours = sys.argv[sys.argv.index("--ours") + 1] if "--ours" in sys.argv else "tollamo"
    g = load(out)
    peers = []
    for (p, _, _) in g:
        if p not in peers:
            peers.append(p)
    cases = []
    for (_, c, _) in g:
        if c not in cases:
            cases.append(c)

    def fig(peer, case, key, mode="pinned"):
        rs = g.get((peer, case, mode))
        return median_of(rs, key) if rs else None

    def fmt(x, f="{:,.0f}"):
        return "-" if x is None else f.format(x)

    paths = {c: next(r["path"] for (p, cc, m), rs in g.items() if cc == c for r in rs)
             for c in cases}
    print("Pinned (server on CPU 1, wrk -t1 -c32 on CPU 0); medians of the runs; "
          "CPU µs/req of the program = its own process (tree incl. page processes in brackets).")
    print()
    print("| case | " + " | ".join(peers) + " |")
    print("|---|" + "--:|" * len(peers))
    for c in cases:
        cells = []
        for p in peers:
            rps = fig(p, c, "rps")
            us = fig(p, c, "srv_cpu_us_per_req")
            own_us = fig(p, c, "own_cpu_us_per_req")
            if p == ours and own_us is not None:
                cells.append(f"{fmt(rps)} req/s, {fmt(own_us, '{:.1f}')} µs ({fmt(us, '{:.1f}')})")
            else:
                cells.append(f"{fmt(rps)} req/s, {fmt(us, '{:.1f}')} µs")
        print(f"| {c} `{paths[c]}` | " + " | ".join(cells) + " |")
    print()

    def best_peer(case):
        cand = [(fig(p, case, "rps"), p) for p in PEERS if fig(p, case, "rps") is not None]
        return max(cand) if cand else (None, None)

    def ratio(a, b):
        return None if a is None or not b else a / b

    print("| target | figure | ratio | met |")
    print("|---|---|--:|---|")
    for c, label in (("index", "1 KiB req/s ≥ best peer"), ("app", "64 KiB req/s ≥ best peer"),
                     ("missing", "404 req/s ≥ best peer")):
        if c not in cases:
            continue
        best, who = best_peer(c)
        o = fig(ours, c, "rps")
        r = ratio(o, best)
        lim = ratio(o, fig("limit", c, "rps"))
        print(f"| {label} | {fmt(o)} vs {who} {fmt(best)} (limit ratio {fmt(lim, '{:.2f}')}) | "
              f"{fmt(r, '{:.2f}')} | {'yes' if r is not None and r >= 1 else 'no'} |")
    for c, label in (("image", "1 MiB CPU/req ≤ 1.2× nginx"), ("big", "8 MiB CPU/req ≤ 1.2× nginx")):
        if c not in cases:
            continue
        n = fig("nginx", c, "srv_cpu_us_per_req")
        o = fig(ours, c, "own_cpu_us_per_req")
        t = fig(ours, c, "srv_cpu_us_per_req")
        r, rt = ratio(o, n), ratio(t, n)
        print(f"| {label} | {fmt(o, '{:.0f}')} µs vs nginx {fmt(n, '{:.0f}')} µs "
              f"(whole tree {fmt(t, '{:.0f}')} µs = {fmt(rt, '{:.2f}')}×) | {fmt(r, '{:.2f}')} | "
              f"{'yes' if r is not None and r <= 1.2 else 'no'} |")
    if "listing" in cases:
        best, who = best_peer("listing")
        o = fig(ours, "listing", "rps")
        r = ratio(o, best)
        print(f"| listing req/s ahead of the best peer | {fmt(o)} vs {who} {fmt(best)} | "
              f"{fmt(r, '{:.2f}')} | {'yes' if r is not None and r > 1 else 'no'} |")
    if "big" in cases:
        rs = g.get((ours, "big", "pinned"), [])
        growth = [num(r["own_hwm_kb"]) - num(r["own_before_kb"]) for r in rs
                  if num(r.get("own_hwm_kb")) is not None and num(r.get("own_before_kb")) is not None]
        if growth:
            gmax = max(growth) / 1024
            before = median_of(rs, "own_before_kb") / 1024
            print(f"| own peak RSS growth, 32 clients on 8 MiB < 20 MiB | {before:.1f} MiB before, "
                  f"+{gmax:.1f} MiB at peak (largest of {len(growth)} runs) | "
                  f"{gmax / 20:.2f} of the bound | {'yes' if gmax < 20 else 'no'} |")
    print()

    un = [(p, fig(p, "index", "rps", "unpinned")) for p in peers]
    un = [(p, x) for p, x in un if x is not None]
    if un:
        print("Unpinned (`/index.html`, server and wrk free on both cores): " +
              ", ".join(f"{p} {fmt(x)} req/s" for p, x in un) + ".")
        best = max((x for p, x in un if p in PEERS), default=None)
        o = dict(un).get(ours)
        if best and o:
            print(f"Ratio to the best peer unpinned: {o / best:.2f}.")
    noise = [num(r["rps"]) for (p, c, m), rs in g.items() if m.startswith("noise") for r in rs]
    noise = [x for x in noise if x is not None]
    if len(noise) > 1:
        med = statistics.median(noise)
        print(f"Noise: nginx `/index.html` on {len(noise)} fresh starts: "
              f"{', '.join(f'{x:,.0f}' for x in noise)} req/s, spread "
              f"{100 * (max(noise) - min(noise)) / med:.0f}% of the median.")
    bg = [num(r.get("other_cpu_pct")) for rs in g.values() for r in rs]
    bg = [x for x in bg if x is not None]
    if bg:
        print(f"Background load (other processes' CPU during the measured runs): median "
              f"{statistics.median(bg):.0f}% of a core, range {min(bg):.0f}–{max(bg):.0f}%.")


if __name__ == "__main__":
    main()
