#!/usr/bin/env python3
"""Runs the install cycle and a few tests as an ordinary user, from a run by root.

CI runs the tests as root, where every road works; an ordinary user's road
(no capability, no second user, a service that is not dumpable to its own
user) broke once without any test seeing it. Run by root, this picks a
user id that no account, group, subordinate range or process has, and runs
each row below as that id (setpriv, no supplementary groups, no
capabilities), with its home and temporary folders in a folder of this
test's own: each row must pass, and every test of it that skips must skip
for the reason the row names (a step that needs root or a second user,
said in one line). Nothing of the user may outlive its rows.

The user reaches the tree and the build at their own paths (the test
programs hold those paths): a folder on the way that is closed to other
users (a home folder) is covered, in a mount namespace of this test's own,
by an empty one holding only the way to them. The rows run in a PID
namespace of their own, whose end ends whatever they left.

Run by another user (whose own ./test.sh is that road), or where the user
namespace maps one id only (no second user to become), it skips with the
reason; under CI=true it fails instead.

usage: ordinary-user-test.py SOURCE_DIR BUILD_DIR NAME=PROGRAM...
"""
import grp
import os
import pwd
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import time

SKIP = 77
ROW_TIME_LIMIT_S = 300

# Each row: its name, the program (by its name among the arguments, else
# from PATH) and its arguments ({source} and {build} stand for the tree and
# the build), and the tests that skip there with the reason they must give
# (a pattern; {user} stands for the user's id).
ROWS = [
    ("the install cycle", "setup_cycle_test",
     ["--gtest_filter=InstallCycle.EachInstallerInstallsAWorkingServiceAndTakesItAllAway"], {}),
    ("mounts of the test's own", "setup_cycle_test",
     ["--gtest_filter=Rows/BrokenRunCase.LeavesTheMachineAsItWas/ReadOnlyTarget"], {}),
    ("the service in namespaces the test makes", "zr_private_network",
     ["service_confinement_test", "--gtest_filter=Confinement.NewTokenDevicesGoToANewWorker:"
      "Confinement.AWorkerRefusedTheViewLaterDoesNotServeWithoutIt"], {}),
    ("the service's sockets, without its /proc", "zr_private_network",
     ["service_e2e_test", "--gtest_filter=ServiceTest.AnEndedConnection*:"
      "ServiceTest.OnlyTheServicesOwnUserIsServed"],
     {"ServiceTest.OnlyTheServicesOwnUserIsServed":
      r"no second user to act as: no subordinate ids in /etc/subuid and /etc/subgid for {user}: "
      r"add a range with usermod"}),
    ("another user, outside a namespace of the test's own", "os_kobject_test",
     ["--gtest_filter=Mutex.RefusesObjectsOthersCouldOpen"],
     {"Mutex.RefusesObjectsOthersCouldOpen": r"needs root to act as another user"}),
    ("the troubleshooting guide's commands", "python3",
     ["{source}/tests/scripts/guide-commands-test.py", "{source}", "{build}", "zr_private_network",
      "{source}/docs/troubleshooting.md"], {}),
]


def in_ci():
    return os.environ.get("CI") == "true"


def give_up(reason):
    """Skips with the reason, or fails with it under CI."""
    print(f"{'FAILED' if in_ci() else 'SKIP'}: {reason}")
    return 1 if in_ci() else SKIP


def mapped(path, id_):
    """Whether the id is mapped in this process's user namespace (uid_map or gid_map)."""
    with open(path) as f:
        for line in f:
            inside, _, count = (int(x) for x in line.split())
            if inside <= id_ < inside + count:
                return True
    return False


def subordinate(id_):
    """Whether the id lies in a subordinate range of some user."""
    for path in ("/etc/subuid", "/etc/subgid"):
        try:
            lines = open(path).read().split()
        except OSError:
            continue
        for line in lines:
            fields = line.split(":")
            if len(fields) == 3 and fields[1].isdigit() and fields[2].isdigit():
                start, count = int(fields[1]), int(fields[2])
                if start <= id_ < start + count:
                    return True
    return False


def running_ids():
    """The user ids of every running process."""
    ids = set()
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            for line in open(f"/proc/{pid}/status"):
                if line.startswith("Uid:"):
                    ids.update(int(x) for x in line.split()[1:])
        except OSError:
            pass
    return ids


def unused_id():
    """A user and group id that nothing of the machine has, or None."""
    busy = running_ids()
    for id_ in range(59999, 50000, -1):
        try:
            pwd.getpwuid(id_)
            continue
        except KeyError:
            pass
        try:
            grp.getgrgid(id_)
            continue
        except KeyError:
            pass
        if id_ in busy or subordinate(id_):
            continue
        if mapped("/proc/self/uid_map", id_) and mapped("/proc/self/gid_map", id_):
            return id_
        return None
    return None


def open_to_others(path):
    return stat.S_IMODE(os.stat(path).st_mode) & stat.S_IXOTH != 0


def closed_above(path):
    """The topmost folder above `path` that other users cannot enter, or None."""
    parts = path.strip("/").split("/")
    for n in range(len(parts)):
        folder = "/" + "/".join(parts[:n])
        if not open_to_others(folder):
            return folder
    return None


def run(argv):
    r = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if r.returncode != 0:
        raise RuntimeError(f"{' '.join(argv)}: {r.stdout.strip()}")


def make_view(paths, stage):
    """Makes each path reachable by other users at its own path: a closed
    folder above it is covered by an empty one that holds the way to it."""
    by_cover = {}
    for path in paths:
        for folder in [path, os.path.join(path, "bin")]:
            if os.path.isdir(folder) and not open_to_others(folder):
                raise RuntimeError(f"{folder} is closed to other users (mode "
                                   f"{stat.S_IMODE(os.stat(folder).st_mode):04o}); the ordinary "
                                   "user reads the tree and the build there")
        inside_another = any(path != p and path.startswith(p + "/") for p in paths)
        cover = closed_above(path)
        if cover is not None and not inside_another:
            by_cover.setdefault(cover, []).append(path)
    for cover, below in by_cover.items():
        staged = []
        for path in below:
            to = os.path.join(stage, str(len(os.listdir(stage))))
            os.mkdir(to)
            run(["mount", "--rbind", path, to])
            staged.append((to, path))
        run(["mount", "-t", "tmpfs", "-o", "mode=0755,size=64k", "none", cover])
        for to, path in staged:
            os.makedirs(path, mode=0o755, exist_ok=True)
            run(["mount", "--rbind", to, path])


def reachable_path(user_path):
    """PATH without the folders other users cannot enter."""
    kept = []
    for folder in user_path.split(":"):
        if folder and os.path.isdir(folder) and closed_above(folder) is None and \
                open_to_others(folder):
            kept.append(folder)
    return ":".join(kept)


def skips(output):
    """The tests of a GoogleTest run that skipped, with their messages."""
    found, test, reason = {}, None, None
    for line in output.split("\n"):
        m = re.match(r"\[ RUN      \] (\S+)", line)
        if m:
            test, reason = m.group(1), None
        elif line.endswith(": Skipped"):
            reason = ""
        elif reason == "" and test is not None:
            reason = line
        m = re.match(r"\[  SKIPPED \] (\S+) \(", line)
        if m:
            found[m.group(1)] = reason or ""
    return found


def inner(source, build, programs, folder, user):
    """In mount and PID namespaces of this test's own: the view, then the rows."""
    stage = os.path.join(folder, "stage")
    os.mkdir(stage, 0o700)
    make_view([source, build], stage)
    # A home of the user's own; a temporary folder as /tmp is.
    home, tmp = os.path.join(folder, "home"), os.path.join(folder, "tmp")
    os.mkdir(home, 0o700)
    os.chown(home, user, user)
    os.mkdir(tmp)
    os.chmod(tmp, 0o1777)
    env = {k: v for k, v in os.environ.items()
           if k in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TERM")}
    env.update(HOME=home, TMPDIR=tmp, LANG="C.UTF-8", USER=str(user), LOGNAME=str(user),
               PATH=reachable_path(os.environ.get("PATH", "/usr/bin:/bin")))
    as_user = ["setpriv", f"--reuid={user}", f"--regid={user}", "--clear-groups", "--"]
    print(f"as user {user}, from {home}", flush=True)
    failures, unexpected = [], []
    for name, program, args, expected in ROWS:
        argv = [programs.get(a, a).replace("{source}", source).replace("{build}", build)
                for a in [program] + args]
        # Into a file: what the row leaves running may hold it open.
        log = os.path.join(folder, "row.log")
        started = time.monotonic()
        with open(log, "w") as out:
            try:
                code = subprocess.run(as_user + argv, cwd=home, env=env, stdout=out,
                                      stderr=subprocess.STDOUT,
                                      timeout=ROW_TIME_LIMIT_S).returncode
            except subprocess.TimeoutExpired:
                code = "its time limit"
        output = open(log, errors="replace").read()
        took = f"{time.monotonic() - started:.0f} s"
        skipped = skips(output)
        wrong = []
        for test, pattern in expected.items():
            want = pattern.replace("{user}", str(user))
            if not re.search(want, skipped.get(test, "\0")):
                wrong.append(f"{test} must skip saying '{want}', "
                             f"{'it said: ' + skipped[test] if test in skipped else 'it ran'}")
        others = [f"{t}: {why}" for t, why in skipped.items() if t not in expected]
        if code == SKIP:
            others.append(next((l for l in output.split("\n") if l.startswith("SKIP")), "skipped"))
        if code not in (0, SKIP) or wrong:
            failures.append(f"{name} ({' '.join(args)}): ended with {code} after {took}"
                            + "".join(f"\n  {w}" for w in wrong) + f"\n--- its output:\n{output}")
        elif others:
            unexpected.append(f"{name}: " + "; ".join(others))
        else:
            print(f"ok: {name} ({took})", flush=True)
    # What the rows left: every process of this namespace but this one
    # (the first, to which those that lost their parent came: the ended
    # ones are reaped).
    try:
        while os.waitpid(-1, os.WNOHANG)[0] > 0:
            pass
    except ChildProcessError:
        pass
    left = []
    for pid in os.listdir("/proc"):
        if pid.isdigit() and int(pid) != os.getpid():
            try:
                command = open(f"/proc/{pid}/cmdline").read().replace("\0", " ").strip()
            except OSError:
                continue
            left.append(f"{pid} {command}")
    if left:
        failures.append("processes of the ordinary user outlived its rows:\n  " + "\n  ".join(left))
    for f in failures:
        print(f"FAILED: {f}")
    if failures:
        return 1
    if unexpected:
        return give_up("as an ordinary user, tests skipped where they should run: "
                       + " | ".join(unexpected))
    return 0


def main():
    if len(sys.argv) >= 3 and sys.argv[1] == "--inner":
        source, build, folder, user = sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])
        programs = dict(a.split("=", 1) for a in sys.argv[6:])
        try:
            return inner(source, build, programs, folder, user)
        except RuntimeError as e:
            print(f"FAILED: {e}")
            return 1
    if len(sys.argv) < 4:
        print(__doc__, file=sys.stderr)
        return 2
    source, build = (os.path.realpath(a) for a in sys.argv[1:3])
    programs = sys.argv[3:]
    if os.geteuid() != 0:
        return give_up("the ordinary user's run needs root, which makes that user; this run is "
                       f"by user {os.geteuid()}, whose own ./test.sh is that road")
    user = unused_id()
    if user is None:
        return give_up("no second user to act as: the user namespace the tests run in maps one "
                       "user id only (as `unshare -r` does), or no free id below 60000 is mapped")
    folder = tempfile.mkdtemp(prefix="ordinary-user-")
    try:
        os.chmod(folder, 0o755)
        cover = closed_above(folder)
        if cover is not None:
            return give_up(f"another user cannot reach {folder}: {cover} is closed to other "
                           "users; set TMPDIR to a folder every user can enter, such as /tmp")
        r = subprocess.run(["unshare", "--mount", "--propagation", "private", "--pid", "--fork",
                            "--kill-child", "--mount-proc", sys.executable, os.path.abspath(__file__),
                            "--inner", source, build, folder, str(user)] + programs)
        return r.returncode
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
