#!/usr/bin/env python3
"""Runs pubkey_bench pinned to one core and prints, for each case, our
operations per second over OpenSSL's EVP measured in the same round: the
median of the per-round ratios with their range (see ../ratio.py).

    compare.py [BINARY] --core N [--rounds R] [--min-time S] [--filter RE]"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import ratio  # noqa: E402

SIDES = {"Zr": "ours", "OpenSsl": "peer"}
SCALE = {"ns": 1e9, "us": 1e6, "ms": 1e3, "s": 1.0}


def split(name):
    # Sm2Verify_Zr -> (Sm2Verify, ours)
    case, _, who = name.rpartition("_")
    return (case, SIDES[who]) if who in SIDES else None


def rate(result):
    return SCALE[result["time_unit"]] / result["real_time"]


args = ratio.arguments(__doc__, "build/bench/pubkey/pubkey_bench")
ratio.print_table(ratio.run(args, split, rate), "op/s", "OpenSSL")
