#!/usr/bin/env python3
"""Fails on a file of the tree that points its reader at a document the tree
does not hold.

The code, its comments, tests and guides say what the code does in their own
words. A reader who meets "as the design says", "Part 4.103" or a DESIGN.md
has nothing to follow, so every text file that git knows (or, outside a git
checkout, every file below the tree's root) is read for those words; each
finding is printed as file:line: text. Exit status 1 on any finding.
"""
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WORDS = [
    re.compile(r"\bdesign", re.IGNORECASE),
    re.compile(r"\bspecification|\bthe spec\b", re.IGNORECASE),
    re.compile(r"\b(DESIGN|STYLE)\.md\b", re.IGNORECASE),
    re.compile(r"\bpiece-\d"),
    re.compile(r"\bParts? \d+\.\d+"),
    re.compile(r"/work/shared\b"),
]
# This check and its test name the words they look for.
SELF = {"scripts/check-own-words.py", "tests/scripts/own-words-test.sh"}


def tree_files():
    try:
        out = subprocess.run(["git", "-C", ROOT, "ls-files", "--cached", "--others",
                              "--exclude-standard"], check=True, capture_output=True, text=True)
        files = out.stdout.split("\n")
    except (OSError, subprocess.CalledProcessError):
        files = []
        for top, dirs, names in os.walk(ROOT):
            dirs[:] = [d for d in dirs if not d.startswith((".", "build"))]
            files += [os.path.relpath(os.path.join(top, n), ROOT) for n in names]
    return sorted(f for f in files if f and os.path.isfile(os.path.join(ROOT, f)))


def main():
    findings = []
    for path in tree_files():
        if path in SELF:
            continue
        with open(os.path.join(ROOT, path), "rb") as f:
            data = f.read()
        if b"\0" in data:
            continue  # not text
        for n, line in enumerate(data.decode("utf-8", errors="replace").splitlines(), 1):
            if any(w.search(line) for w in WORDS):
                findings.append(f"{path}:{n}: {line.strip()}")
    for finding in findings:
        print(finding)
    if findings:
        print("check-own-words: name no document outside the tree; say what the code does",
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
