#!/usr/bin/env python3
"""Fails on a file of the tree that points its reader at a document the tree
does not hold.

The code, its comments, tests and guides say what the code does in their own
words. A reader sent to a numbered clause of another document, to a document
file the tree does not hold, or to a document only named by what it is, has
nothing to follow; so every text file that git knows (or, outside a git
checkout, every file below the tree's root) is read for such pointers; each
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
    re.compile(r"\bpiece-\d"),
    # A numbered clause of a document: "Clause 7.12", "Sections 3.1 and 3.4".
    re.compile(r"\b(?:Part|Clause|Section)s? \d+\.\d+"),
    re.compile(r"/work/shared\b"),
]
# A document file named in the text ("notes.md"): it must be one of the tree.
DOCUMENT = re.compile(r"\b[\w-]+\.md\b")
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
    files = tree_files()
    documents = {os.path.basename(f) for f in files if f.endswith(".md")}
    for path in files:
        if path in SELF:
            continue
        with open(os.path.join(ROOT, path), "rb") as f:
            data = f.read()
        if b"\0" in data:
            continue  # not text
        for n, line in enumerate(data.decode("utf-8", errors="replace").splitlines(), 1):
            if any(w.search(line) for w in WORDS) or any(
                    d not in documents for d in DOCUMENT.findall(line)):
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
