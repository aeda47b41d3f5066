#!/usr/bin/env python3
"""Runs alg_bench and prints, for each case and size, our throughput over
OpenSSL's measured in the same run (median of the repetitions)."""
import json
import subprocess
import sys

binary = sys.argv[1] if len(sys.argv) > 1 else "build/bench/alg/alg_bench"
reps = sys.argv[2] if len(sys.argv) > 2 else "5"
out = subprocess.run([binary, "--benchmark_format=json", f"--benchmark_repetitions={reps}",
                      "--benchmark_report_aggregates_only=true",
                      "--benchmark_enable_random_interleaving=true"],
                     check=True, capture_output=True, text=True).stdout
speed = {}
for b in json.loads(out)["benchmarks"]:
    if b.get("aggregate_name") != "median":
        continue
    # ZrDigest/Sm3/Zr/64_median -> (Sm3, Zr, 64)
    parts = [p.strip() for p in b["run_name"].split("/")]
    speed[(parts[1], parts[2], parts[3])] = b["bytes_per_second"]
print(f"{'case':<20} {'size':>8} {'Zr MB/s':>10} {'OpenSSL MB/s':>13} {'ratio':>6}")
for (case, who, size), zr in sorted(speed.items()):
    if who != "Zr":
        continue
    peer = speed.get((case, "OpenSSL", size))
    if peer:
        print(f"{case:<20} {size:>8} {zr / 1e6:>10.1f} {peer / 1e6:>13.1f} {zr / peer:>6.2f}")
