"""Ours over a peer, measured the same way for every benchmark binary.

A Google Benchmark binary names each benchmark so that it belongs to one case
and one side (ours or the peer's); the compare.py scripts say how. A round
runs every case once, the cases in random order, each case as its own process
pinned to one core with both sides back to back (in random order), so that
ours and the peer's meet the same load on a shared machine. The ratio of a
case is taken per round; what is reported is the median of those ratios with
their smallest and largest value, beside the median rates.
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
    p.add_argument("--core", type=int, required=True,
                   help="the core to pin every run to (taskset -c)")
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


def run(args, split, rate):
    """split(name) -> (case, side) or None; rate(result) -> a figure where
    more is better. side is "ours" or "peer". Prints the table and returns
    {case: (ours, peer, [ratio per round])}."""
    listed = subprocess.run([args.binary, "--benchmark_list_tests=true"], check=True,
                            capture_output=True, text=True).stdout.splitlines()
    names = {}
    for name in listed:
        parts = split(name)
        if parts and re.search(args.filter, parts[0]):
            names.setdefault(parts[0], {})[parts[1]] = name
    cases = sorted(c for c, sides in names.items() if len(sides) == 2)
    if not cases:
        raise SystemExit("no case has both sides")
    seen = {c: {"ours": [], "peer": [], "ratio": []} for c in cases}
    for _ in range(args.rounds):
        for case in random.sample(cases, len(cases)):
            pattern = "^(" + "|".join(escape(n) for n in names[case].values()) + ")$"
            out = subprocess.run(
                ["taskset", "-c", str(args.core), args.binary, "--benchmark_format=json",
                 f"--benchmark_filter={pattern}", f"--benchmark_min_time={args.min_time}",
                 "--benchmark_enable_random_interleaving=true"],
                check=True, capture_output=True, text=True).stdout
            got = {}
            for b in json.loads(out)["benchmarks"]:
                parts = split(b["run_name"])
                if parts and parts[0] == case:
                    got[parts[1]] = rate(b)
            seen[case]["ours"].append(got["ours"])
            seen[case]["peer"].append(got["peer"])
            seen[case]["ratio"].append(got["ours"] / got["peer"])
    return {c: (statistics.median(s["ours"]), statistics.median(s["peer"]), s["ratio"])
            for c, s in seen.items()}


def print_table(results, unit, peer_name, scale=1.0):
    width = max(len(c) for c in results) + 2
    print(f"{'case':<{width}} {'ours ' + unit:>14} {peer_name + ' ' + unit:>16} "
          f"{'ratio':>7}  {'min-max':<12} rounds")
    for case, (ours, peer, ratios) in sorted(results.items()):
        print(f"{case:<{width}} {ours * scale:>14.1f} {peer * scale:>16.1f} "
              f"{statistics.median(ratios):>7.2f}  {min(ratios):.2f}-{max(ratios):<7.2f} "
              f"{len(ratios)}")
