#!/usr/bin/env python3
"""Runs pubkey_bench pinned to one core and prints, for each case, our
operations per second over OpenSSL's EVP measured in the same run (median
of the repetitions, cases interleaved at random)."""
import json
import subprocess
import sys

binary = sys.argv[1] if len(sys.argv) > 1 else "build/bench/pubkey/pubkey_bench"
reps = sys.argv[2] if len(sys.argv) > 2 else "5"
out = subprocess.run(["taskset", "-c", "0", binary, "--benchmark_format=json",
                      f"--benchmark_repetitions={reps}",
                      "--benchmark_report_aggregates_only=true",
                      "--benchmark_enable_random_interleaving=true"],
                     check=True, capture_output=True, text=True).stdout
rate = {}
scale = {"ns": 1e9, "us": 1e6, "ms": 1e3, "s": 1.0}
for b in json.loads(out)["benchmarks"]:
    if b.get("aggregate_name") != "median":
        continue
    case, _, who = b["run_name"].rpartition("_")
    rate[(case, who)] = scale[b["time_unit"]] / b["real_time"]
print(f"{'case':<16} {'Zr op/s':>10} {'OpenSSL op/s':>13} {'ratio':>6}")
for (case, who), zr in sorted(rate.items()):
    peer = rate.get((case, "OpenSsl"))
    if who == "Zr" and peer:
        print(f"{case:<16} {zr:>10.0f} {peer:>13.0f} {zr / peer:>6.2f}")
