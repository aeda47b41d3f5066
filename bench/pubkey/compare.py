#!/usr/bin/env python3
"""Runs pubkey_bench pinned to the cores given and prints, for each case, our
operations per second over OpenSSL's EVP measured in the same round, and for
SM2 signing and verification also over OpenSSL's ECDSA on P-256: the median
of the per-round ratios with their range (see ../ratio.py). Then how SM2
signing and verification scale from one thread to four, ours and OpenSSL's
SM2, measured in the same round: give four cores (--core 2-5).

    compare.py [BINARY] --core LIST [--rounds R] [--min-time S] [--filter RE]"""
import os
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import ratio  # noqa: E402

SIDES = {"Zr": "ours", "OpenSsl": "peer", "P256": "p256"}


def split(name):
    # Sm2Verify_Zr -> (Sm2Verify, ours); Sm2Sign_Zr/real_time/threads:4 ->
    # (Sm2Sign, ours4)
    base, _, rest = name.partition("/")
    case, _, who = base.rpartition("_")
    if who not in SIDES:
        return None
    threads = ""
    for part in rest.split("/"):
        if part.startswith("threads:") and part != "threads:1":
            threads = part[len("threads:"):]
    return (case, SIDES[who] + threads)


def rate(result):
    return result["items_per_second"]


args = ratio.arguments(__doc__, "build/bench/pubkey/pubkey_bench")
results = ratio.measure(args, split, rate)
single = {c: {s: v for s, v in sides.items() if s in ("ours", "peer", "p256")}
          for c, sides in results.items()}
ratio.print_table(single, "op/s", [("peer", "OpenSSL"), ("p256", "P-256")])

scaled = [c for c, sides in results.items() if "ours4" in sides and "peer4" in sides]
if scaled:
    print()
    print(f"{'4 threads over 1':<14} {'ours':>6} {'OpenSSL SM2':>12} {'ours/OpenSSL':>13}  "
          f"{'min-max':<11} rounds")
    for case in sorted(scaled):
        ours = ratio.per_round(results, case, "ours4", "ours")
        peer = ratio.per_round(results, case, "peer4", "peer")
        rel = [o / p for o, p in zip(ours, peer)]
        print(f"{case:<14} {statistics.median(ours):>6.2f} {statistics.median(peer):>12.2f} "
              f"{statistics.median(rel):>13.2f}  {min(rel):.2f}-{max(rel):<6.2f} {len(rel)}")
