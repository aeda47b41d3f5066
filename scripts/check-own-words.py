#!/usr/bin/env python3
"""Fails on a file of the tree that points its reader at a document the
reader cannot get.

A reader can follow a pointer to a file of the tree, and one to a published
document named by its designation with its section ("ABC 1234, section
7.2.2", "AB/C 0012.2-2001, 6.1"). Two kinds of pointer lead nowhere:
- a document file the tree does not hold ("notes.md");
- a numbered clause of a document not named before it ("Section 7.2",
  "Annex 4.1", "Clauses 3.1 and 3.4"), in its sentence (also where a
  comment wraps it onto the next line) or right behind it ("Section 7.2 of
  ABC 1234").
Every text file that git knows (or, outside a git checkout, every file
below the tree's root) is read for these two and nothing else; each finding
is printed as file:line: text. Exit status 1 on any finding.
"""
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# A document file named in the text: it must be one of the tree.
DOCUMENT = re.compile(r"\b[\w-]+\.(?:md|pdf|docx?|odt|rst)\b")
# A numbered clause: "Section 7.2", "clauses 3.1 and 3.4", "Annex 4.1".
CLAUSE = re.compile(r"(?:\b(?:part|clause|section|chapter|annex|appendix)s?|§) ?\d+(?:\.\d+)*",
                    re.IGNORECASE)
# A document named by its designation: capitals (one slash allowed, a
# second word of capitals too) and its number after a space or "#"; or one
# capital, a dot and three digits.
NAMED = re.compile(r"\b[A-Z]{2,}(?:/[A-Z]+)?(?: [A-Z]{2,})?(?: #?|#)\d|\b[A-Z]\.\d{3}\b")
NAMED_BEHIND = re.compile(r"\s+(?:of|in)\s+(?:the\s+)?(?=\S)")
# The end of a sentence, where a named document stops counting.
SENTENCE_END = re.compile(r"[.!?](?:\s+|$)")
# What starts a line of a comment or a quote, left out when a sentence
# goes on from the line before.
LEADER = re.compile(r"^\s*(?://+|/\*+|\*+|#+|--|;+|>)?\s*")
# This check and its test show the pointers they refuse.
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


def unnamed_clause(before, line):
    """Whether line holds a numbered clause with no document named before it
    in its sentence (before: the line above, its sentence going on) or
    right behind it."""
    for clause in CLAUSE.finditer(line):
        context = before + " " + line[:clause.start()]
        ends = list(SENTENCE_END.finditer(context))
        if ends:
            context = context[ends[-1].end():]
        behind = NAMED_BEHIND.match(line, clause.end())
        if not NAMED.search(context) and not (behind and NAMED.match(line, behind.end())):
            return True
    return False


def main():
    findings = []
    files = tree_files()
    documents = {os.path.basename(f) for f in files}
    for path in files:
        if path in SELF:
            continue
        with open(os.path.join(ROOT, path), "rb") as f:
            data = f.read()
        if b"\0" in data:
            continue  # not text
        before = ""
        for n, line in enumerate(data.decode("utf-8", errors="replace").splitlines(), 1):
            if unnamed_clause(before, line) or any(
                    d not in documents for d in DOCUMENT.findall(line)):
                findings.append(f"{path}:{n}: {line.strip()}")
            before = LEADER.sub("", line)
    for finding in findings:
        print(finding)
    if findings:
        print("check-own-words: point only at what the reader can get: a file of the tree, "
              "or a published document by its name", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
