#!/usr/bin/env python3
"""Fails on an include that the arrows of scripts/include-arrows.txt forbid.

Reads every C and C++ file that git knows (or, outside a git checkout, every
such file below the tree's root), finds the folder of each header it
includes and prints file:line with the forbidden arrow. Exit status 1 on any
finding, 2 on a table it cannot read.
"""
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TABLE = os.path.join(ROOT, "scripts", "include-arrows.txt")
SOURCE = re.compile(r"\.(c|cc|cpp|h|hpp|inc)$")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')
# Where a quoted include is looked for after the including file's own
# folder: the tree's root, then the common library's families and its
# exported headers (the include roots its targets are given).
SEARCH = ["", "ZrCommon/Source/", "ZrCommon/Source/include/"]
# The system headers that belong to the platform layer.
POSIX = re.compile(r"^(unistd|fcntl|dirent|dlfcn|pthread|poll|spawn|pwd|grp|netdb|semaphore|"
                   r"termios|syslog|utime|sched|signal|mqueue|aio|glob|fnmatch|ifaddrs|iconv|"
                   r"sys/.*|netinet/.*|arpa/.*|net/.*|linux/.*)\.h$")
# The JSON library's headers: the service's wire format and the software
# token's state file.
JSONCPP = re.compile(r"^json/")
# Headers from outside the tree that the table names like folders; an arrow
# to one of them is never inherited.
OUTSIDE = {"posix": POSIX, "jsoncpp": JSONCPP}


def fail(msg):
    print(f"check-includes: {msg}", file=sys.stderr)
    sys.exit(2)


def read_table():
    folders = {}  # path prefix -> name
    arrows = {}   # name -> set of names ("*" for anything)
    everyone = set()
    with open(TABLE, encoding="utf-8") as f:
        for n, line in enumerate(f, 1):
            words = line.split("#", 1)[0].split()
            if not words:
                continue
            if words[0] == "folder" and len(words) >= 3:
                for path in words[2:]:
                    folders[path.rstrip("/") + "/"] = words[1]
                arrows.setdefault(words[1], set())
            elif len(words) >= 3 and words[1] == "->":
                if words[0] == "*":
                    everyone.update(words[2:])
                else:
                    arrows.setdefault(words[0], set()).update(words[2:])
            else:
                fail(f"{TABLE}:{n}: cannot read '{line.strip()}'")
    names = set(arrows) | set(OUTSIDE)
    for user, used in arrows.items():
        for name in used | everyone:
            if name != "*" and name not in names:
                fail(f"{TABLE}: '{user} -> {name}' names no folder")
    return folders, arrows, everyone


def allowed_closure(arrows, everyone):
    """Each folder's allowed folders: its arrows followed to the end, except
    that posix and jsoncpp are allowed only where they are named directly."""
    closure = {}
    for start in arrows:
        seen = set()
        todo = [start]
        while todo:
            name = todo.pop()
            for used in arrows.get(name, set()) | everyone:
                if used in OUTSIDE and name != start:
                    continue
                if used not in seen:
                    seen.add(used)
                    todo.append(used)
        closure[start] = seen | {start}
    return closure


def folder_of(path, folders):
    best = None
    for prefix, name in folders.items():
        if path.startswith(prefix) and (best is None or len(prefix) > len(best[0])):
            best = (prefix, name)
    return best[1] if best else None


def tree_files():
    try:
        out = subprocess.run(["git", "-C", ROOT, "ls-files", "--cached", "--others",
                              "--exclude-standard"], check=True, capture_output=True, text=True)
        files = out.stdout.split()
    except (OSError, subprocess.CalledProcessError):
        files = []
        for top, dirs, names in os.walk(ROOT):
            dirs[:] = [d for d in dirs if not d.startswith((".", "build"))]
            files += [os.path.relpath(os.path.join(top, n), ROOT) for n in names]
    return sorted(f for f in files if os.path.isfile(os.path.join(ROOT, f)))


def main():
    folders, arrows, everyone = read_table()
    closure = allowed_closure(arrows, everyone)
    files = tree_files()
    known = set(files)
    findings = []
    for path in files:
        if not SOURCE.search(path):
            continue
        user = folder_of(path, folders)
        if user is None:
            findings.append(f"{path}: in no folder of scripts/include-arrows.txt")
            continue
        allowed = closure[user]
        if "*" in allowed:
            continue
        here = os.path.dirname(path)
        with open(os.path.join(ROOT, path), encoding="utf-8", errors="replace") as f:
            for n, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                kind, name = m.groups()
                if kind == "<":
                    target = next((t for t, r in OUTSIDE.items() if r.match(name)), None)
                    if target is None:
                        continue
                    shown = f"<{name}>"
                else:
                    shown = f'"{name}"'
                    found = None
                    for base in [here + "/"] + SEARCH:
                        candidate = os.path.normpath(base + name)
                        if candidate in known:
                            found = candidate
                            break
                    if found is None:
                        findings.append(f"{path}:{n}: {shown} is no file of the tree")
                        continue
                    target = folder_of(found, folders)
                if target != user and target not in allowed:
                    findings.append(f"{path}:{n}: {shown}: {user} -> {target} is not an arrow "
                                    f"of scripts/include-arrows.txt")
    for finding in findings:
        print(finding, file=sys.stderr)
    if findings:
        print(f"check-includes: {len(findings)} forbidden include(s)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
