"""Ours over the peers, measured the same way for every benchmark binary.

A Google Benchmark binary names each benchmark so that it belongs to one case
and one side (ours, or one of the peers'); the compare.py scripts say how. A
round runs every case once, the cases in random order, each case as its own
process pinned to the cores given, with all its sides back to back (in random
order), so that ours and the peers' meet the same load on a shared machine.
A ratio is taken per round; what is reported is the median of those ratios
with their smallest and largest value, beside the median rates.
"""
import argparse
import json
import random
import re
import statistics
import subprocess


def arguments(description, default_binary):
    p = argparse.ArgumentParser(description=description)
    p.add_argument("binary", nargs="?", default=default_binary)
    p.add_argument("--core", required=True,
                   help="the cores to pin every run to, as taskset -c takes them (2, or 2-5)")
    p.add_argument("--rounds", type=int, default=7)
    p.add_argument("--min-time", type=float, default=0.3,
                   help="seconds each benchmark runs per round")
    p.add_argument("--filter", default="",
                   help="only the cases whose name matches this regular expression")
    return p.parse_args()


def escape(name):
    # Google Benchmark takes a POSIX regular expression: escape only what
    # is special there (benchmark names hold spaces and slashes).
    return "".join("\\" + c if c in ".^$*+?()[]{}|\\" else c for c in name)


def measure(args, split, rate):
    """split(name) -> (case, side) or None; rate(result) -> a figure where
    more is better. Every case needs the side "ours" and at least one other.
    Returns {case: {side: [rate per round]}}."""
    listed = subprocess.run([args.binary, "--benchmark_list_tests=true"], check=True,
                            capture_output=True, text=True).stdout.splitlines()
    names = {}
    for name in listed:
        parts = split(name)
        if parts and re.search(args.filter, parts[0]):
            names.setdefault(parts[0], {})[parts[1]] = name
    cases = sorted(c for c, sides in names.items() if "ours" in sides and len(sides) > 1)
    if not cases:
        raise SystemExit("no case has ours and a peer")
    seen = {c: {side: [] for side in names[c]} for c in cases}
    for _ in range(args.rounds):
        for case in random.sample(cases, len(cases)):
            pattern = "^(" + "|".join(escape(n) for n in names[case].values()) + ")$"
            out = subprocess.run(
                ["taskset", "-c", str(args.core), args.binary, "--benchmark_format=json",
                 f"--benchmark_filter={pattern}", f"--benchmark_min_time={args.min_time}",
                 "--benchmark_enable_random_interleaving=true"],
                check=True, capture_output=True, text=True).stdout
            for b in json.loads(out)["benchmarks"]:
                parts = split(b["run_name"])
                if parts and parts[0] == case:
                    seen[case][parts[1]].append(rate(b))
    return seen


def per_round(results, case, a, b):
    """The per-round ratios a / b of one case."""
    sides = results[case]
    return [x / y for x, y in zip(sides[a], sides[b])]


def print_table(results, unit, peers, scale=1.0):
    """peers: [(side, name)]: a column of rates and one of ratios for each."""
    width = max(len(c) for c in results) + 2
    head = f"{'case':<{width}} {'ours ' + unit:>14}"
    for _, name in peers:
        head += f" {name + ' ' + unit:>18} {'ratio':>6}  {'min-max':<11}"
    print(head + " rounds")
    for case, sides in sorted(results.items()):
        line = f"{case:<{width}} {statistics.median(sides['ours']) * scale:>14.1f}"
        for side, _ in peers:
            if side not in sides:
                line += f" {'':>18} {'':>6}  {'':<11}"
                continue
            ratios = per_round(results, case, "ours", side)
            line += (f" {statistics.median(sides[side]) * scale:>18.1f} "
                     f"{statistics.median(ratios):>6.2f}  "
                     f"{min(ratios):.2f}-{max(ratios):<6.2f}")
        print(line + f" {len(sides['ours'])}")
