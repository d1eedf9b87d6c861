#!/usr/bin/env python3
"""Reads Google Benchmark console output and prints each figure as a ratio against the
baselines of its group ("Group/baseline..."; a group may have several, e.g. a native loop
and a peer library), measured in the same run."""
import re
import sys

rows = []
for line in sys.stdin:
    sys.stdout.write(line)
    m = re.match(r"^(\S+)\s+([\d.]+) (ns|us|ms|s)\s+([\d.]+) (ns|us|ms|s)\s+\d+", line)
    if m:
        scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[m.group(5)]
        name = m.group(1)
        # A benchmark run several times shows its aggregates only: its figure is the
        # fastest run (the least disturbed by other work on the machine).
        if re.search(r"_(mean|median|stddev|cv)$", name):
            continue
        name = re.sub(r"/repeats:\d+", "", re.sub(r"_min$", "", name))
        rows.append((name, float(m.group(4)) * scale))

base = {}
for name, t in rows:
    group, _, what = name.partition("/")
    if what.startswith("baseline"):
        base.setdefault(group, []).append((what, t))

print("\nRatios against the baselines of each group (cpu time; below 1 is faster):")
for name, t in rows:
    group, _, what = name.partition("/")
    if group in base and not what.startswith("baseline"):
        for bname, bt in base[group]:
            if bt > 0:
                print(f"  {name:50s} {t / bt:10.2f} x {bname}")
            else:  # a baseline below the timer's resolution gives no ratio
                print(f"  {name:50s} {'-':>10s}   (baseline {bname} took no measurable time)")
