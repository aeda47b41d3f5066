#!/usr/bin/env python3
"""Fails on a source or header of ours that does not compile on its own.

The checked build compiles eight sources to a file (a unity build) and the
tests after a shared precompiled header, so a file that uses what it does
not include passes there when an earlier source of its batch, or the shared
header, included it; a packager's plain build compiles each file alone and
stops at it. This check compiles alone, with the checked build's flags and
-fsyntax-only, each source that the checked build compiled after something
else, and each header of ours that some source includes.

To be quick it uses precompiled headers too, but only ones that change
nothing: a file is compiled after a precompiled header only when every
header in it is an outside one (the standard library, GoogleTest, OpenSSL,
...) that the file itself includes before any code of ours is read (its
first includes, and those of the first header of ours it includes, and so
on). The compile then sees what it would see without it.

A file that passed with the same command and the same text of itself and of
every file of ours it includes is not compiled again (<build>/compiles-alone/).

usage: check-compiles-alone.py BUILD_DIR [--jobs N]   (default: ZR_JOBS, else the processors)
Exit status 1 when a file does not compile alone (each is printed with the
compiler's messages), 2 when the build folder cannot be read.
"""
import argparse
import concurrent.futures
import hashlib
import importlib.util
import json
import os
import re
import shlex
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
UNITY_SOURCE = re.compile(r'^#include "([^"]+)"', re.M)
INCLUDE = re.compile(r'\s*#\s*include\s*([<"])([^">]+)[">]')
HEADER = re.compile(r"\.(h|hpp)$")
# Outside headers worth precompiling, with roughly what parsing each costs
# alone (seconds), in the order a precompiled header includes them.
COST = {"gtest/gtest.h": 2.1, "gmock/gmock.h": 3.1, "openssl/evp.h": 0.3, "openssl/x509.h": 0.3,
        "openssl/ssl.h": 0.3, "json/json.h": 0.5, "filesystem": 1.1, "functional": 0.3,
        "iostream": 0.7, "fstream": 0.8, "sstream": 0.8, "thread": 0.2, "mutex": 0.4,
        "condition_variable": 0.6, "chrono": 0.1, "map": 0.15, "set": 0.15, "unordered_map": 0.5,
        "memory": 0.3, "optional": 0.15, "string": 0.3, "string_view": 0.1, "vector": 0.2,
        "algorithm": 0.2, "atomic": 0.3}
# What GoogleTest's header brings along: no cost of its own beside it.
WITH_GTEST = {"functional", "iostream", "sstream", "mutex", "condition_variable", "map", "set",
              "unordered_map", "memory", "optional", "string", "string_view", "vector", "atomic"}
# At most this many precompiled headers, each chosen for what it saves.
MAX_PCHS = 12
# Flags that only shape the code made, which a syntax check does not make
# (and which a precompiled header would have to share).
CODE_ONLY = re.compile(r"-(O|g|ffile-prefix-map|fsanitize|fno-sanitize|ffunction-sections|"
                       r"fdata-sections|fvisibility|fPIC$|fPIE$|Winvalid-pch$)")


def fail(msg):
    print(f"check-compiles-alone: {msg}", file=sys.stderr)
    sys.exit(2)


def ours(path):
    rel = os.path.relpath(os.path.realpath(path), ROOT)
    return not rel.startswith(("..", "build"))


class Command:
    """A compile of the checked build, reduced to what a syntax check needs."""

    def __init__(self, args, directory, source):
        self.directory = directory
        self.compiler = args[0]
        self.flags = []
        self.include_dirs = []
        self.pch_header = None  # the shared precompiled header's text, when used
        self.output = None
        rest = iter(args[1:])
        for a in rest:
            if a == "-o":
                self.output = os.path.join(directory, next(rest, ""))
            elif a in ("-MF", "-MT", "-MQ"):
                next(rest, None)
            elif a == "-Xclang":
                b = next(rest, "")
                if b in ("-include-pch", "-include"):
                    next(rest, None)  # -Xclang <file>
                    file = next(rest, None)
                    if b == "-include":
                        self.pch_header = os.path.join(directory, file)
                else:
                    self.flags += [a, b]
            elif a in ("-c", "-MD", "-MMD", source) or CODE_ONLY.match(a):
                pass
            else:
                if a.startswith("-I"):
                    self.include_dirs.append(os.path.join(directory, a[2:]))
                self.flags.append(a)
        # What a sanitizer build tells the code (__has_feature), nothing more.
        self.flags.append("-fsanitize=address,undefined")
        self.key = " ".join([self.compiler] + self.flags)
        # What a precompiled header must have been made with.
        self.language = [a for a in self.flags if a.startswith(("-std", "-DNDEBUG", "-DGTEST"))]


def read_commands(build):
    """Each source of ours with a compile of it, and whether the checked
    build compiled it after something else everywhere it compiled it: after
    an earlier source of its batch, or after a shared precompiled header
    that holds more than the source includes before any code of ours."""
    try:
        with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as f:
            entries = json.load(f)
    except (OSError, ValueError) as e:
        fail(f"cannot read {build}/compile_commands.json: {e}")
    sources = {}
    for e in entries:
        args = shlex.split(e["command"])
        if not re.search(r"clang(\+\+)?(-\d+)?$", args[0]):
            fail(f"{e['file']}: compiled by {args[0]}, not clang")
        file = os.path.join(e["directory"], e["file"])
        command = Command(args, e["directory"], e["file"])
        batch = [file]
        if "/Unity/unity_" in file:
            with open(file, encoding="utf-8") as f:
                batch = UNITY_SOURCE.findall(f.read())
        # A compile that the build never made (a target outside "all", such
        # as the benchmarks) checks nothing.
        built = command.output is not None and os.path.exists(command.output)
        for n, src in enumerate(batch):
            if not ours(src):
                continue
            src = os.path.realpath(src)
            after_other = n > 0 or not built
            if command.pch_header is not None and not after_other:
                held = {name for _, name, _ in include_lines(command.pch_header)}
                after_other = not held <= reach(src, command.include_dirs)[1]
            if src not in sources or not after_other:
                sources[src] = (command, after_other)
    return sources


INCLUDES = {}


def include_lines(path):
    """The includes of a file in order, each (kind, name, whether anything
    but includes came before it), comments left out."""
    cache = INCLUDES
    if path not in cache:
        with open(path, encoding="utf-8", errors="replace") as f:
            text = re.sub(r"/\*.*?\*/", "", f.read(), flags=re.S)
        found, code = [], False
        for line in text.split("\n"):
            line = line.split("//", 1)[0].strip()
            m = INCLUDE.match(line)
            if m:
                found.append((m.group(1), m.group(2), code))
            elif line and line != "#pragma once":
                code = True
        cache[path] = found
    return cache[path]


def resolve(kind, name, including, include_dirs):
    for base in ([os.path.dirname(including)] if kind == '"' else []) + include_dirs:
        candidate = os.path.join(base, name)
        if os.path.isfile(candidate):
            return os.path.realpath(candidate)
    return None


def reach(path, include_dirs):
    """The files of ours that `path` includes (itself too), and the outside
    headers that it includes before any code of ours is read."""
    files, first = {path}, set()
    todo = [path]
    while todo:
        p = todo.pop()
        for kind, name, _ in include_lines(p):
            found = resolve(kind, name, p, include_dirs)
            if found is not None and ours(found) and found not in files:
                files.add(found)
                todo.append(found)

    # The leading run: outside headers, until a file of ours has been read
    # whole (or code of the including file comes before the next include).
    def lead(p, seen):
        for kind, name, after_code in include_lines(p):
            if after_code:
                return
            found = resolve(kind, name, p, include_dirs)
            if found is None or not ours(found):
                first.add(name)
            elif found not in seen:
                seen.add(found)
                lead(found, seen)
                return

    lead(path, {path})
    return files, first


def top_chain(path, include_dirs):
    """The files of ours that `path` includes first, that one includes
    first, and so on."""
    chain = set()
    while True:
        lines = include_lines(path)
        if not lines or lines[0][2]:
            return chain
        found = resolve(lines[0][0], lines[0][1], path, include_dirs)
        if found is None or not ours(found) or found in chain:
            return chain
        chain.add(found)
        path = found


def cost(key):
    gtest = "gtest/gtest.h" in key or "gmock/gmock.h" in key
    return sum(COST[h] for h in key if not (gtest and h in WITH_GTEST))


def choose_pchs(keys):
    """Sets of outside headers to precompile: greedily the one that saves
    most over the compiles that may take it (making one costs about what it
    saves one compile)."""
    distinct = sorted(set(keys), key=lambda k: -keys.count(k))
    candidates = set(distinct)
    for a in distinct[:40]:
        for b in distinct[:40]:
            common = tuple(h for h in a if h in b)
            if common:
                candidates.add(common)
    best = [0.0] * len(keys)
    chosen = []
    for _ in range(MAX_PCHS):
        gain, pick = 0.0, None
        for c in candidates:
            cc, members = cost(c), set(c)
            g = sum(max(0.0, cc - b) for k, b in zip(keys, best) if members <= set(k)) - cc
            if g > gain:
                gain, pick = g, c
        if pick is None:
            break
        chosen.append(pick)
        candidates.discard(pick)
        best = [max(b, cost(pick)) if set(pick) <= set(k) else b for k, b in zip(keys, best)]
    return chosen


def tree_headers():
    # The files of the tree as the include check finds them.
    spec = importlib.util.spec_from_file_location(
        "check_includes", os.path.join(ROOT, "scripts", "check-includes.py"))
    check_includes = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(check_includes)
    return [os.path.join(ROOT, f) for f in check_includes.tree_files() if HEADER.search(f)]


def digest(parts):
    h = hashlib.sha256()
    for p in parts:
        h.update(p.encode() + b"\0")
    return h.hexdigest()


def run(argv, cwd, stdin=None):
    r = subprocess.run(argv, cwd=cwd, input=stdin, stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, text=True)
    return r.returncode, r.stdout


def main():
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("build")
    parser.add_argument("--jobs", type=int,
                        default=int(os.environ.get("ZR_JOBS") or os.cpu_count() or 1))
    try:
        opts = parser.parse_args()
    except SystemExit:
        print(__doc__, file=sys.stderr)
        return 2
    build = os.path.abspath(opts.build)
    sources = read_commands(build)

    # The sources compiled after something else, and each header with the
    # command of a source that includes it. A header that some source
    # includes before anything else (or that such a header does) is
    # compiled alone wherever that source is: it needs no check of its own.
    checks = []  # [file, command, is header, files of ours, leading outside headers]
    header_command = {}
    on_top = set()
    for src, (command, after_other) in sorted(sources.items()):
        files, first = reach(src, command.include_dirs)
        for h in sorted(files):
            if HEADER.search(h):
                header_command.setdefault(h, command)
        on_top |= top_chain(src, command.include_dirs)
        if after_other:
            checks.append([src, command, False, files, first])
    for h in tree_headers():
        h = os.path.realpath(h)
        command = header_command.get(h)
        if command is not None and h not in on_top:
            checks.append([h, command, True] + list(reach(h, command.include_dirs)))

    state = os.path.join(build, "compiles-alone")
    os.makedirs(state, exist_ok=True)
    passed_file = os.path.join(state, "passed")
    try:
        with open(passed_file, encoding="utf-8") as f:
            passed = set(f.read().split())
    except OSError:
        passed = set()
    version = run([checks[0][1].compiler, "--version"], build)[1] if checks else ""
    texts = {}

    def text_digest(path):
        if path not in texts:
            with open(path, "rb") as f:
                texts[path] = hashlib.sha256(f.read()).hexdigest()
        return texts[path]

    todo = []
    for check in checks:
        file, command, is_header, files, first = check
        stamp = digest([version, command.key, file] +
                       sorted(p + ":" + text_digest(p) for p in files))
        check.append(stamp)
        if stamp not in passed:
            todo.append((file, command, is_header, tuple(h for h in COST if h in first), stamp))
    chosen = choose_pchs([key for _, _, _, key, _ in todo])

    def pch_for(key):
        return max((c for c in chosen if set(c) <= set(key)), key=cost, default=None)

    # Each precompiled header is made once for each language its users have.
    wanted = {}
    for file, command, _, key, _ in todo:
        pch = pch_for(key)
        if pch is not None:
            wanted.setdefault((pch, " ".join(command.language)), command)

    def make_pch(item):
        (pch, language), command = item
        name = digest([command.compiler, language] + list(pch))[:16]
        header, out = os.path.join(state, name + ".h"), os.path.join(state, name + ".pch")
        with open(header, "w", encoding="utf-8") as f:
            f.write("".join(f"#include <{h}>\n" for h in pch))
        rc, text = run([command.compiler] + command.language +
                       ["-fsanitize=address,undefined", "-x", "c++-header", header, "-o", out],
                       command.directory)
        return (pch, language), out if rc == 0 else None

    def check(item):
        file, command, is_header, key, stamp = item
        argv = [command.compiler] + command.flags + ["-fsyntax-only"]
        pch = pchs.get((pch_for(key), " ".join(command.language)))
        if pch is not None:
            argv += ["-Xclang", "-include-pch", "-Xclang", pch]
        if is_header:
            rc, text = run(argv + ["-x", "c++", "-"], command.directory, f'#include "{file}"\n')
        else:
            rc, text = run(argv + [file], command.directory)
        return file, stamp, rc, text

    failures = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, opts.jobs)) as pool:
        pchs = dict(pool.map(make_pch, wanted.items()))
        for file, stamp, rc, text in pool.map(check, todo):
            if rc == 0:
                passed.add(stamp)
            else:
                failures.append((file, text))
    # What passed before and still holds, and what passed now.
    current = {stamp for _, _, _, _, stamp in todo} | {c[5] for c in checks}
    with open(passed_file + ".new", "w", encoding="utf-8") as f:
        f.write("".join(p + "\n" for p in sorted(passed & current)))
    os.replace(passed_file + ".new", passed_file)
    for file, text in failures:
        print(f"{os.path.relpath(file, ROOT)} does not compile alone:\n{text}", file=sys.stderr)
    print(f"check-compiles-alone: {len(checks)} files, {len(todo)} compiled "
          f"({len(pchs)} precompiled headers), {len(failures)} failed", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
