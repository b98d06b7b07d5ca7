#!/usr/bin/env python3
"""Turns bench/run's raw figures into the table of medians and the sweep data.

usage: report.py RAW.tsv OUTDIR MACHINE PAIRS
Writes OUTDIR/table.md and OUTDIR/sweep.tsv and prints the table.
"""
import statistics
import sys
from collections import defaultdict

raw, outdir, machine, pairs = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]

# data[scenario][relay][pair] = {key: value}
data = defaultdict(lambda: defaultdict(dict))
with open(raw) as f:
    for line in f:
        scenario, pair, relay, rest = line.rstrip("\n").split("\t", 3)
        kv = {}
        for item in rest.split():
            k, _, v = item.partition("=")
            try:
                kv[k] = float(v.rstrip("%"))
            except ValueError:
                pass
        data[scenario][relay][pair] = kv


def values(scenario, relay, key):
    return [kv[key] for kv in data[scenario][relay].values() if key in kv and "failed" not in kv]


def median(scenario, relay, key):
    v = values(scenario, relay, key)
    return statistics.median(v) if v else None


def ratio(scenario, ours, theirs, key):
    """Median of the pairs' ratios ours/theirs."""
    r = []
    for pair, kv in data[scenario][ours].items():
        other = data[scenario][theirs].get(pair, {})
        if key in kv and other.get(key):
            r.append(kv[key] / other[key])
    return statistics.median(r) if r else None


def fmt(v, unit=""):
    if v is None:
        return "n/a"
    if unit == "dps":
        return f"{v / 1e6:.2f} M" if v >= 1e6 else f"{v / 1e3:.0f} k"
    if unit == "ms":
        return f"{v / 1e3:.1f}" if v >= 1e4 else f"{v / 1e3:.2f}"
    if unit == "kib":
        return f"{v:,.0f}" if v >= 100 else f"{v:.1f}"
    return f"{v:g}"


rows = []
verdicts = []


def target(met, text):
    if met is None:
        return text, "n/a"
    verdicts.append(met)
    return text, "yes" if met else "**no**"


def lost_row(scenario, ours):
    lost = max(values(scenario, ours, "lost_bytes") + values(scenario, ours, "lost_bytes_dropped") or [None])
    lost_n = max(values(scenario, "ncat", "lost_bytes") + values(scenario, "ncat", "lost_bytes_dropped") or [None])
    dropped = max(values(scenario, ours, "dropped_clients") or [None])
    dropped_n = max(values(scenario, "ncat", "dropped_clients") or [None])
    t, m = target(None if lost is None else (lost == 0 and dropped == 0), "0")
    rows.append((scenario, "payload bytes lost, clients dropped (worst pair)",
                 f"{fmt(lost)}, {fmt(dropped)}", f"{fmt(lost_n)}, {fmt(dropped_n)}", "", t, m))


def traffic(scenario, ours, dps_target=None, p99_target=None):
    if scenario not in data:
        return
    r = ratio(scenario, ours, "ncat", "dps")
    t, m = target(None if dps_target is None or r is None else r >= dps_target,
                  f"≥ {dps_target}×" if dps_target else "")
    if not dps_target:
        t, m = "", ""
    rows.append((scenario, "deliveries/s", fmt(median(scenario, ours, "dps"), "dps"),
                 fmt(median(scenario, "ncat", "dps"), "dps"), f"{r:.2f}" if r else "n/a", t, m))
    for key, name in (("p50_us", "latency p50 (ms)"), ("p99_us", "latency p99 (ms)"), ("max_us", "latency max (ms)")):
        r = ratio(scenario, ours, "ncat", key)
        t, m = "", ""
        if key == "p99_us" and p99_target:
            t, m = target(None if r is None else r <= p99_target, f"≤ {p99_target}×")
        rows.append((scenario, name, fmt(median(scenario, ours, key), "ms"),
                     fmt(median(scenario, "ncat", key), "ms"), f"{r:.2f}" if r else "n/a", t, m))
    rows.append((scenario, "relay CPU (% of one core)", fmt(median(scenario, ours, "relay_cpu")),
                 fmt(median(scenario, "ncat", "relay_cpu")), "", "", ""))
    lost_row(scenario, ours)


traffic("flood", "ours", dps_target=1.5)
traffic("chat", "ours", p99_target=0.8)
traffic("crowd", "ours", dps_target=1.5)
for scenario in sorted(s for s in data if s.startswith("idle")):
    n = int(scenario[4:])
    ours = median(scenario, "ours", "per_conn_kib")
    ncat = median(scenario, "ncat", "per_conn_kib")
    rss0 = median(scenario, "ours", "rss0_kib")
    t0, m0 = target(None if rss0 is None else rss0 <= 12 * 1024, "≤ 12 MiB")
    rows.append((f"idle {n:,}", "RSS with 0 connections (KiB)", fmt(rss0, "kib"),
                 fmt(median(scenario, "ncat", "rss0_kib"), "kib"), "", t0, m0))
    rows.append((f"idle {n:,}", f"RSS with {n:,} connections (KiB)", fmt(median(scenario, "ours", "rss_kib"), "kib"),
                 fmt(median(scenario, "ncat", "rss_kib"), "kib") if ncat is not None else "n/a (aborts past 1,024 descriptors)",
                 "", "", ""))
    r = ratio(scenario, "ours", "ncat", "per_conn_kib")
    # The daemon's own aim; it also keeps the earlier ≤ 16 KiB at 10,000.
    t, m = target(None if ours is None else ours <= 4, "≤ 4 KiB")
    rows.append((f"idle {n:,}", "RSS per connection (KiB)", fmt(ours, "kib"), fmt(ncat, "kib"),
                 f"{r:.2f}" if r else "", t, m))
traffic("window", "window", dps_target=1.0)
# With the conversation kept: against ncat, and against the same relay
# keeping nothing (ratio of medians).
traffic("histflood", "kept", dps_target=1.5)
traffic("histchat", "kept", p99_target=0.25)
for scenario, key, name, aim in (("histflood", "dps", "deliveries/s, kept / --no-history", 0.9),):
    kept, bare = median(scenario, "kept", key), median(scenario, "ours", key)
    if kept is not None and bare:
        t, m = target(kept / bare >= aim, f"≥ {aim}")
        rows.append((scenario, name, fmt(kept, "dps"), fmt(bare, "dps") + " (--no-history)", f"{kept / bare:.2f}", t, m))
# Half the clients through the web port, against all of them on TCP (the
# same relay): the median of the pairs' ratios; nothing lost, nobody dropped.
if "web" in data:
    r = ratio("web", "web", "ours", "dps")
    t, m = target(None if r is None else r >= 0.5, "≥ 0.5×")
    rows.append(("web", "deliveries/s, web + TCP / TCP only", fmt(median("web", "web", "dps"), "dps"),
                 fmt(median("web", "ours", "dps"), "dps") + " (TCP only)", f"{r:.2f}" if r else "n/a", t, m))
    lost = max(values("web", "web", "lost_bytes") + values("web", "web", "lost_bytes_dropped") or [None])
    dropped = max(values("web", "web", "dropped_clients") or [None])
    t, m = target(None if lost is None else (lost == 0 and dropped == 0), "0")
    rows.append(("web", "payload bytes lost, clients dropped (worst pair)", f"{fmt(lost)}, {fmt(dropped)}", "", "", t, m))

# The flood over TLS: against the same relay's plain port, and against
# ncat --ssl --broker; nothing lost, nobody dropped.
if "tls" in data:
    r = ratio("tls", "tls", "ours", "dps")
    t, m = target(None if r is None else r >= 0.5, "≥ 0.5×")
    rows.append(("tls", "deliveries/s, TLS / plain", fmt(median("tls", "tls", "dps"), "dps"),
                 fmt(median("tls", "ours", "dps"), "dps") + " (plain)", f"{r:.2f}" if r else "n/a", t, m))
    r = ratio("tls", "tls", "ncattls", "dps")
    rows.append(("tls", "deliveries/s, TLS / ncat --ssl", fmt(median("tls", "tls", "dps"), "dps"),
                 fmt(median("tls", "ncattls", "dps"), "dps") + " (ncat --ssl)", f"{r:.2f}" if r else "n/a", "", ""))
    rows.append(("tls", "p99 latency (ms), TLS / ncat --ssl", fmt(median("tls", "tls", "p99_us"), "ms"),
                 fmt(median("tls", "ncattls", "p99_us"), "ms"), "", "", ""))
    rows.append(("tls", "relay CPU (% of one core), TLS / ncat --ssl", fmt(median("tls", "tls", "relay_cpu")),
                 fmt(median("tls", "ncattls", "relay_cpu")), "", "", ""))
    lost = max(values("tls", "tls", "lost_bytes") + values("tls", "tls", "lost_bytes_dropped") or [None])
    dropped = max(values("tls", "tls", "dropped_clients") or [None])
    t, m = target(None if lost is None else (lost == 0 and dropped == 0), "0")
    rows.append(("tls", "payload bytes lost, clients dropped (worst pair)", f"{fmt(lost)}, {fmt(dropped)}", "", "", t, m))

# A paced reader among flooders: both relays go at its pace; nobody is lost.
traffic("slow", "ours")
if "gui" in data:
    for key, name, unit in (("bps0", "bytes/s received, window 1", ""), ("bps1", "bytes/s received, window 2", ""),
                            ("click_max_ms", "worst time to answer a click (ms)", ""),
                            ("loop_max_ms", "longest stall of the message loop (ms)", ""),
                            ("peak_rss_kib", "peak RSS (KiB)", "kib")):
        v = median("gui", "ours", key)
        t, m = "", ""
        if key == "click_max_ms":
            worst = max(values("gui", "ours", key) or [None])
            t, m = target(None if worst is None else worst <= 200, "≤ 200 (worst pair)")
        rows.append(("gui", name, fmt(v, unit) if unit else (f"{v / 1e6:.2f} M" if v and v >= 1e6 else fmt(v)),
                     "", "", t, m))
    received = min(values("gui", "ours", "received0") + values("gui", "ours", "received1") or [None])
    sent = max(values("gui", "ours", "sent") or [None])
    connected = min(values("gui", "ours", "connected") or [None])
    t, m = target(None if received is None else (received >= sent and connected == 2), "all, 0 dropped")
    rows.append(("gui", "bytes each window received of those sent (worst), windows connected",
                 f"{fmt(received)} of {fmt(sent)}, {fmt(connected)}", "", "", t, m))
    # Posted when the sender is done, while the windows still read.
    closes = values("gui", "ours", "close_ms0") + values("gui", "ours", "close_ms1")
    worst = max(closes or [None])
    t, m = target(None if worst is None else 0 <= worst <= 1000, "≤ 1000 (worst)")
    rows.append(("gui", "time to answer a close request after the paste (ms, worst window)", fmt(worst), "", "", t, m))
    unread, titled = values("gui", "ours", "unread0"), values("gui", "ours", "title0")
    t, m = target(None if not unread else unread == titled, "equal")
    rows.append(("gui", "inactive window: lines counted, count in its title (last pair)",
                 f"{fmt(unread[-1]) if unread else ''}, {fmt(titled[-1]) if titled else ''}", "", "", t, m))

header = ("scenario", "figure", "ours", "ncat", "ours/ncat", "target", "met")
lines = [f"Machine: {machine}. Medians of {pairs} pairs; ours/ncat is the median of the pairs' ratios.", "",
         "| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
for r in rows:
    lines.append("| " + " | ".join(r) + " |")
lines.append("")
lines.append(f"Targets met: {sum(verdicts)} of {len(verdicts)}.")
table = "\n".join(lines)
print(table)
with open(f"{outdir}/table.md", "w") as f:
    f.write(table + "\n")

sweep = sorted({int(s[len("sweepflood"):]) for s in data if s.startswith("sweepflood")})
with open(f"{outdir}/sweep.tsv", "w") as f:
    f.write("# clients ours_dps ncat_dps ours_flood_p99_ms ncat_flood_p99_ms ours_chat_p99_ms ncat_chat_p99_ms\n")
    for n in sweep:
        cells = [median(f"sweepflood{n}", "ours", "dps"), median(f"sweepflood{n}", "ncat", "dps"),
                 median(f"sweepflood{n}", "ours", "p99_us"), median(f"sweepflood{n}", "ncat", "p99_us"),
                 median(f"sweepchat{n}", "ours", "p99_us"), median(f"sweepchat{n}", "ncat", "p99_us")]
        cells = [c if c is not None else float("nan") for c in cells]
        f.write(f"{n} {cells[0]:.0f} {cells[1]:.0f} " + " ".join(f"{c / 1e3:.3f}" for c in cells[2:]) + "\n")
