#!/usr/bin/env python3
"""Plants each fault of mutants.txt in a copy of the tree, one at a time,
builds the copy with the checked build (scripts/configure-checked-build.sh:
only the targets of the fault's tests), runs those tests and says which
faults survive: a fault must make every test it lists fail.

    scripts/mutants/run-mutants.py [--work DIR] [--list FILE] [--check] [NAME...]

NAME...     only these faults (default: all of the list).
--work DIR  keeps the copy and its build in DIR for the next run, which
            then builds only what changed (default: a temporary folder,
            removed at the end).
--check     only checks that each fault's text is found where the list
            says (exactly once, or past its "after" text).

The copy holds the files of the working tree that git knows or would add
(tracked, and untracked but not ignored), as they are now; the developer's
tree and its build are never touched. The tests run with CI=true, so that
none passes by skipping; before any fault is planted, every test named in
the list must pass on the copy as it is. A fault whose text is not found
where the list says, or whose change does not build, is an error: it is
neither killed nor a survivor. Exits non-zero on any survivor or error.

Environment: ZR_JOBS, jobs of the build and of ctest (default: the number
of processors).
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
TREE = os.path.dirname(os.path.dirname(HERE))
KEYS = ("file", "find", "replace", "rule", "tests")
OPTIONAL = ("after",)
BUILD = "build-mutants"


class Mutant:
    def __init__(self, name, line):
        self.name = name
        self.line = line  # where it starts in the list
        self.fields = {}

    def __getattr__(self, key):
        if key in KEYS:
            return self.fields[key]
        if key in OPTIONAL:
            return self.fields.get(key)
        raise AttributeError(key)


def parse_list(path):
    """Blocks of "[name]" then "key: value" lines; "#" starts a comment line.
    A value is the rest of its line after the colon and one blank."""
    mutants, errors = [], []
    current = None
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = raw.rstrip("\n")
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            m = re.fullmatch(r"\[([A-Za-z0-9_.-]+)\]", line.strip())
            if m:
                current = Mutant(m.group(1), number)
                mutants.append(current)
                continue
            key, colon, value = line.partition(":")
            if current is None or not colon or key not in KEYS + OPTIONAL:
                errors.append(f"{path}:{number}: not a [name] or a key "
                              f"({', '.join(KEYS + OPTIONAL)}): {line}")
                continue
            if key in current.fields:
                errors.append(f"{path}:{number}: {key} given twice for {current.name}")
            current.fields[key] = value[1:] if value.startswith(" ") else value
    seen = set()
    for m in mutants:
        missing = [k for k in KEYS if k not in m.fields]
        if missing:
            errors.append(f"{path}:{m.line}: {m.name} lacks {', '.join(missing)}")
            continue
        if not m.find:
            errors.append(f"{path}:{m.line}: {m.name}: empty find text")
        if m.find == m.replace:
            errors.append(f"{path}:{m.line}: {m.name}: the replacement changes nothing")
        if not m.tests.split():
            errors.append(f"{path}:{m.line}: {m.name}: no tests")
        if m.name in seen:
            errors.append(f"{path}:{m.line}: {m.name} named twice")
        seen.add(m.name)
    return mutants, errors


def locate(mutant, text):
    """Where the fault's find text starts in text, or why it cannot be told:
    the text must be found exactly once; with "after" (a text itself found
    exactly once), the first place past that text."""
    start = 0
    if mutant.after:
        count = text.count(mutant.after)
        if count != 1:
            return None, f"after text found {count} times in {mutant.file} (must be once)"
        start = text.index(mutant.after) + len(mutant.after)
    count = text.count(mutant.find, start)
    if mutant.after and count >= 1:
        return text.index(mutant.find, start), None
    if count != 1:
        where = " past the after text" if mutant.after else ""
        return None, f"find text found {count} times in {mutant.file}{where} (must be once)"
    return text.index(mutant.find, start), None


def find_errors(mutant, src):
    """Why the fault cannot be planted in the tree at src, or None."""
    path = os.path.join(src, mutant.file)
    if not os.path.isfile(path):
        return f"no file {mutant.file}"
    with open(path, encoding="utf-8") as f:
        return locate(mutant, f.read())[1]


def run(argv, log=None, env=None, cwd=None):
    out = log if log is not None else subprocess.DEVNULL
    return subprocess.run(argv, stdout=out, stderr=subprocess.STDOUT, env=env, cwd=cwd).returncode


def tree_files():
    listed = subprocess.run(
        ["git", "-C", TREE, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
        check=True, stdout=subprocess.PIPE).stdout.split(b"\0")
    paths = [os.path.join(TREE, os.fsdecode(p)) for p in listed if p]
    # Files and links (the include roots are links to folders); a file
    # deleted but not yet staged is left out.
    return [os.path.relpath(p, TREE) for p in paths if os.path.islink(p) or os.path.isfile(p)]


def sync_copy(src):
    """Makes src hold the tree's files as they are now. A file whose content
    is unchanged keeps its time, so a kept build rebuilds only what changed."""
    wanted = set(tree_files())
    for rel in sorted(wanted):
        a, b = os.path.join(TREE, rel), os.path.join(src, rel)
        if os.path.islink(a):
            target = os.readlink(a)
            if not (os.path.islink(b) and os.readlink(b) == target):
                if os.path.lexists(b):
                    os.remove(b)
                os.makedirs(os.path.dirname(b), exist_ok=True)
                os.symlink(target, b)
            continue
        with open(a, "rb") as f:
            data = f.read()
        if os.path.isfile(b) and not os.path.islink(b):
            with open(b, "rb") as f:
                if f.read() == data:
                    shutil.copymode(a, b)
                    continue
        os.makedirs(os.path.dirname(b), exist_ok=True)
        if os.path.lexists(b):
            os.remove(b)
        with open(b, "wb") as f:
            f.write(data)
        shutil.copymode(a, b)
    for root, dirs, files in os.walk(src):
        if root == src:
            dirs[:] = [d for d in dirs if d != BUILD]
        for name in files:
            rel = os.path.relpath(os.path.join(root, name), src)
            if rel not in wanted:
                os.remove(os.path.join(root, name))


def ctest_tests(build):
    """{test name: [build targets its command runs]} from ctest's listing."""
    shown = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"],
                           check=True, stdout=subprocess.PIPE).stdout
    targets = set()
    listing = subprocess.run(["ninja", "-C", build, "-t", "targets", "all"], check=True,
                             stdout=subprocess.PIPE, text=True).stdout
    for line in listing.splitlines():
        name, _, _ = line.partition(":")
        if "/" not in name:
            targets.add(name)
    tests = {}
    for t in json.loads(shown)["tests"]:
        needs = []
        for arg in t.get("command", []):
            base = os.path.basename(arg)
            if arg.startswith(build + "/") and base in targets and base not in needs:
                needs.append(base)
        tests[t["name"]] = needs
    return tests


def selected(tests, names):
    """The ctest tests that a list of names means: each name, and its
    shards and separately run cases (name/...)."""
    chosen = {}
    for n in names:
        chosen[n] = [t for t in tests if t == n or t.startswith(n + "/")]
    return chosen


def run_tests(build, test_names, jobs, log, junit):
    pattern = "^(" + "|".join(re.escape(t) for t in test_names) + ")$"
    env = dict(os.environ, CI="true")
    run(["ctest", "--test-dir", build, "-R", pattern, "--output-on-failure", "--parallel",
         str(jobs), "--output-junit", junit], log=log, env=env)
    # ctest's JUnit states: "run" passed, "fail" failed (a time-out too),
    # anything else did not run.
    outcome = {t: "notrun" for t in test_names}
    if os.path.exists(junit):
        for case in ET.parse(junit).getroot().iter("testcase"):
            outcome[case.get("name")] = case.get("status", "notrun")
        os.remove(junit)
    return outcome


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("names", nargs="*")
    parser.add_argument("--work")
    parser.add_argument("--list", default=os.path.join(HERE, "mutants.txt"))
    parser.add_argument("--check", action="store_true")
    args = parser.parse_args()
    jobs = int(os.environ.get("ZR_JOBS") or os.cpu_count() or 2)

    mutants, errors = parse_list(args.list)
    if errors:
        print("\n".join(errors), file=sys.stderr)
        return 2
    if args.names:
        unknown = set(args.names) - {m.name for m in mutants}
        if unknown:
            print("no such fault: " + " ".join(sorted(unknown)), file=sys.stderr)
            return 2
        mutants = [m for m in mutants if m.name in args.names]

    if args.check:
        bad = [(m, find_errors(m, TREE)) for m in mutants]
        bad = [(m, e) for m, e in bad if e]
        for m, e in bad:
            print(f"ERROR    {m.name}: {e}")
        print(f"{len(mutants) - len(bad)} of {len(mutants)} faults can be planted")
        return 1 if bad else 0

    work = os.path.abspath(args.work) if args.work else tempfile.mkdtemp(prefix="zr-mutants.")
    src, logs = os.path.join(work, "src"), os.path.join(work, "logs")
    # Inside the copy, as ./test.sh has it: the programs are built to name
    # no folder outside their tree (the install-cycle test checks it).
    build = os.path.join(src, BUILD)
    for d in (src, logs):
        os.makedirs(d, exist_ok=True)
    started = time.monotonic()
    try:
        print(f"copy of the tree in {src}")
        sync_copy(src)
        with open(os.path.join(logs, "configure.log"), "w") as log:
            if run([os.path.join(src, "scripts/configure-checked-build.sh"), build], log=log) != 0:
                print(f"the copy does not configure: {log.name}", file=sys.stderr)
                return 2
        # Everything once (ctest names a test's program only once it exists);
        # then each fault rebuilds only what its tests run.
        print("building the unchanged copy", flush=True)
        with open(os.path.join(logs, "build.log"), "w") as log:
            if run(["cmake", "--build", build, "--parallel", str(jobs)], log=log) != 0:
                print(f"the unchanged copy does not build: {log.name}", file=sys.stderr)
                return 2
        tests = ctest_tests(build)
        plan = {}
        for m in mutants:
            chosen = selected(tests, m.tests.split())
            missing = [n for n, ts in chosen.items() if not ts]
            if missing:
                errors.append(f"ERROR    {m.name}: no test named {' '.join(missing)}")
            plan[m.name] = chosen

        # The copy as it is: every named test must pass, or a failure under a
        # fault would mean nothing.
        all_tests = sorted({t for c in plan.values() for ts in c.values() for t in ts})
        print(f"running the {len(all_tests)} tests named on the unchanged copy", flush=True)
        with open(os.path.join(logs, "baseline.log"), "w") as log:
            outcome = run_tests(build, all_tests, jobs, log, os.path.join(logs, "junit.xml"))
        failing = [t for t, s in outcome.items() if s != "run"]
        if failing:
            print("on the unchanged copy these do not pass: " + " ".join(failing) +
                  f" (see {logs}/baseline.log)", file=sys.stderr)
            return 2

        results = []
        for m in mutants:
            error = find_errors(m, src) or next(
                (e for e in errors if e.startswith(f"ERROR    {m.name}:")), None)
            if error:
                results.append((m, "ERROR", error.replace(f"ERROR    {m.name}: ", "")))
                print(f"ERROR    {m.name}: {results[-1][2]}", flush=True)
                continue
            path = os.path.join(src, m.file)
            with open(path, encoding="utf-8") as f:
                original = f.read()
            t0 = time.monotonic()
            log_path = os.path.join(logs, m.name + ".log")
            try:
                at, _ = locate(m, original)
                with open(path, "w", encoding="utf-8") as f:
                    f.write(original[:at] + m.replace + original[at + len(m.find):])
                chosen = plan[m.name]
                names = sorted({t for ts in chosen.values() for t in ts})
                targets = sorted({x for t in names for x in tests[t]})
                with open(log_path, "w") as log:
                    built = not targets or run(["cmake", "--build", build, "--parallel", str(jobs),
                                                "--target", *targets], log=log) == 0
                    outcome = run_tests(build, names, jobs, log,
                                        os.path.join(logs, "junit.xml")) if built else {}
            finally:
                # A new time, so that the next build compiles the file again.
                with open(path, "w", encoding="utf-8") as f:
                    f.write(original)
            took = f"{time.monotonic() - t0:4.0f} s"
            if not built:
                results.append((m, "ERROR", f"does not build (see {log_path})"))
            else:
                # A name fails when one of its tests (shards) failed.
                failed = {n for n, ts in chosen.items() if any(outcome[t] == "fail" for t in ts)}
                unrun = [t for t in names if outcome[t] not in ("run", "fail")]
                passed = [n for n in chosen if n not in failed]
                if passed and not unrun:
                    results.append((m, "SURVIVED", "passed: " + " ".join(passed) +
                                    f" (see {log_path})"))
                elif passed:
                    results.append((m, "ERROR", "did not run: " + " ".join(unrun) +
                                    f" (see {log_path})"))
                else:
                    results.append((m, "killed", ""))
            status, detail = results[-1][1], results[-1][2]
            print(f"{status:8} {m.name} [{took}] {detail}".rstrip(), flush=True)

        print()
        print("faults that survived or could not be planted:" if any(
            r[1] != "killed" for r in results) else "every fault was caught.")
        for m, status, detail in results:
            if status != "killed":
                print(f"  {status:8} {m.name}: {m.rule} ({m.file}) {detail}")
        killed = sum(1 for r in results if r[1] == "killed")
        print(f"{killed} of {len(results)} killed in {time.monotonic() - started:.0f} s")
        return 0 if killed == len(results) else 1
    finally:
        if not args.work:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
