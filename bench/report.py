#!/usr/bin/env python3
"""Turns the benchmark results of one bench/run into one markdown table.

Each figure pairs a measurement of ours with its peer or limit from the same
run; the ratio is ours / peer (lower is better) unless a row says otherwise.
"""
import json
import os
import re
import sys

# (figure, ours, peer, goal, note): names are regular expressions matched
# against benchmark names (median aggregate); the first match counts.
PAIRS = [
]


def load(results):
    times = {}
    for name in sorted(os.listdir(results)):
        path = os.path.join(results, name)
        if name.endswith(".json"):
            with open(path) as f:
                data = json.load(f)
            for b in data.get("benchmarks", []):
                if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
                    continue
                base = re.sub(r"_median$", "", b["name"])
                unit = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[b.get("time_unit", "ns")]
                times[base] = b["cpu_time"] * unit
        elif name.endswith(".txt"):
            # Lines "figure | ours | peer | ratio | goal" printed by *_peers.sh.
            with open(path) as f:
                for line in f:
                    if line.startswith("|"):
                        times.setdefault("__rows__", []).append(line.rstrip("\n"))
    return times


def find(times, pattern):
    for name, value in times.items():
        if name != "__rows__" and re.fullmatch(pattern, name):
            return name, value
    return None, None


def main():
    times = load(sys.argv[1])
    print("| figure | ours | peer or limit | ratio | goal |")
    print("|---|---|---|---|---|")
    for figure, ours, peer, goal, note in PAIRS:
        on, ov = find(times, ours)
        pn, pv = find(times, peer)
        if ov is None or pv is None:
            print(f"| {figure} | (not measured) | | | {goal} |")
            continue
        ratio = ov / pv
        print(f"| {figure} | {ov:.1f} ns | {pv:.1f} ns ({note}) | {ratio:.2f} | {goal} |")
    for row in times.get("__rows__", []):
        print(row)
    print()
    print("All benchmarks (median CPU time per iteration):")
    print()
    for name, value in sorted(times.items()):
        if name != "__rows__":
            print(f"- `{name}`: {value:.1f} ns")


if __name__ == "__main__":
    main()
