#!/usr/bin/env python3
"""Runs alg_bench pinned to one core and prints, for each case and size, our
throughput over OpenSSL's, and for SM3 also over libgcrypt's, measured in the
same round: the median of the per-round ratios with their range (see
../ratio.py).

    compare.py [BINARY] --core N [--rounds R] [--min-time S] [--filter RE]"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import ratio  # noqa: E402

SIDES = {"Zr": "ours", "OpenSSL": "peer", "libgcrypt": "gcrypt"}


def split(name):
    # ZrDigest/Sm3/Zr/1024 -> ("Sm3 1024", ours)
    parts = [p.strip() for p in name.split("/")]
    if len(parts) != 4 or parts[2] not in SIDES:
        return None
    return (f"{parts[1]} {parts[3]}", SIDES[parts[2]])


def rate(result):
    return result["bytes_per_second"]


args = ratio.arguments(__doc__, "build/bench/alg/alg_bench")
ratio.print_table(ratio.measure(args, split, rate), "MB/s",
                  [("peer", "OpenSSL"), ("gcrypt", "libgcrypt")], scale=1e-6)
