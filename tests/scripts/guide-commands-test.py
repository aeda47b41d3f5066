#!/usr/bin/env python3
"""Runs the commands that the guides in docs/ show, as a user would type them.

Every fenced block of a guide whose info string starts with "sh" (a shell)
or "python" is run, in order, in one bash per guide, unless the info string
says "not-run" (a browser, sudo, a foreground server, ./run.sh's own build).
Further words of the info string:
  service  the service runs as ./run.sh runs it (settings, TLS credentials
           and demo token in runtime/), started from the guide's shell with
           that shell's environment; started again when the exported
           environment changed since it was started
  wait     the block is run again, once a second, until it succeeds or 60
           seconds pass (a check of a service that another program has
           just started)
A block fenced as "text output" right after a run block shows what that
block prints: each of its lines must match a line of the output (stdout and
stderr together), in order, with "..." standing for any text. A link of a
guide or of the README to a file or heading that is not there fails too.

Each guide runs in network and mount namespaces of its own
(zr_private_network), so the services it starts on port 12000 run beside
other tests'; in a fresh folder that holds the tree's files (as links), whose
build/ is the build under test and runtime/ is made by the scripts that
./run.sh uses; with HOME, TMPDIR and the
default system root inside the test's temporary folder, and with VENDOR_SKF
naming a stand-in for a vendor's SKF library (a copy of the software token).
A command fails the test when it exits non-zero (bash -e, pipefail).

usage: guide-commands-test.py SOURCE_DIR BUILD_DIR ZR_PRIVATE_NETWORK [GUIDE ...]
"""
import glob
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

SHELLS = {"sh", "python"}
WORDS = {"service", "wait", "not-run"}
MISSPELT_SHELLS = {"bash", "shell", "console", "zsh", "shell-session", "py", "python3"}
GUIDE_TIME_LIMIT_S = 900
SKIP = 77


class Block:
    def __init__(self, guide, line, kind, words, text):
        self.guide, self.line, self.kind, self.words, self.text = guide, line, kind, words, text
        self.expected = None  # lines of the "text output" block that follows

    def where(self):
        return f"{os.path.basename(self.guide)}:{self.line}"


def parse_guide(path):
    """The fenced blocks of a guide, and the mistakes in their marks."""
    blocks, errors = [], []
    lines = open(path, encoding="utf-8").read().split("\n")
    fence = re.compile(r"^( *)(`{3,}|~{3,})\s*([^`]*)$")
    last = None  # the run block an output block would belong to
    i = 0
    while i < len(lines):
        m = fence.match(lines[i])
        i += 1
        if not m:
            continue
        indent, marker, info = len(m.group(1)), m.group(2), m.group(3).split()
        start, body = i, []
        closing = re.compile(r"^ *" + re.escape(marker[0]) + "{%d,}\\s*$" % len(marker))
        while i < len(lines) and not closing.match(lines[i]):
            text = lines[i]
            # The fence's own indent (a block inside a list item) is not the command's.
            body.append(text[min(indent, len(text) - len(text.lstrip(" "))):])
            i += 1
        i += 1
        where = f"{os.path.basename(path)}:{start}"
        kind = info[0] if info else ""
        if kind in MISSPELT_SHELLS:
            errors.append(f"{where}: a command block is fenced as 'sh' or 'python', not '{kind}'")
            last = None
        elif kind in SHELLS:
            unknown = [w for w in info[1:] if w not in WORDS]
            if unknown:
                errors.append(f"{where}: unknown mark '{' '.join(unknown)}' (known: {', '.join(sorted(WORDS))})")
            block = Block(path, start, kind, set(info[1:]), "\n".join(body) + "\n")
            blocks.append(block)
            last = None if "not-run" in block.words else block
        elif info[:2] == ["text", "output"]:
            if last is None:
                errors.append(f"{where}: an output block must follow a block that is run")
            else:
                last.expected = [l.rstrip() for l in body if l.strip()]
            last = None
        else:
            last = None
    return blocks, errors


PRELUDE = r"""
set -euo pipefail
__service_pid=
__service_env=
__stop_service() {
  if [ -n "$__service_pid" ]; then
    kill -TERM "$__service_pid" 2>/dev/null || true
    wait "$__service_pid" 2>/dev/null || true
    __service_pid=
  fi
}
trap __stop_service EXIT
# The service as ./run.sh starts it, from this shell's environment.
__service() {
  local env
  env=$(export -p | sha256sum)
  if [ -n "$__service_pid" ] && kill -0 "$__service_pid" 2>/dev/null && [ "$env" = "$__service_env" ]; then
    return 0
  fi
  __stop_service
  : >"$__state/service.log"
  (export TARVEL_CERTSRV_DIR="$__project/runtime" ZR_SOFTTOKEN_STATE="$__project/runtime/softtoken/token.json"
   exec "$__project/build/bin/TarvelCertSrv") >>"$__state/service.log" 2>&1 &
  __service_pid=$!
  __service_env=$env
  local tenths=0
  until grep -q 'listening on' "$__state/service.log"; do
    if ! kill -0 "$__service_pid" 2>/dev/null || [ $tenths -ge 1200 ]; then
      echo "the service of ./run.sh did not start:" >&2
      cat "$__state/service.log" >&2
      exit 1
    fi
    sleep 0.1
    tenths=$((tenths + 1))
  done
}
__again() {
  local tries=0
  until "$@"; do
    tries=$((tries + 1))
    [ $tries -lt 60 ] || return 1
    sleep 1
  done
}
"""


def script_for(blocks, state):
    out = [PRELUDE]
    for n, b in enumerate(blocks):
        if "not-run" in b.words:
            continue
        if "service" in b.words:
            out.append("__service")
        if b.kind == "python":
            body = f"python3 - <<'__GUIDE_PYTHON__'\n{b.text}__GUIDE_PYTHON__\n"
        else:
            body = b.text
        if "wait" in b.words:
            # A bash of its own per try (errexit would be off inside the
            # loop's condition); it sees the exported environment.
            with open(os.path.join(state, f"{n}.sh"), "w", encoding="utf-8") as f:
                f.write("set -euo pipefail\n" + body)
            out.append(f"__again bash \"$__state/{n}.sh\" >\"$__state/{n}.out\" 2>&1")
        else:
            out.append(f"{{\n{body}\n}} >\"$__state/{n}.out\" 2>&1")
        out.append(f"echo {n} >\"$__state/done\"")
    return "\n".join(out) + "\n"


def matches(expected, output):
    """The first expected line that no line of the output matches, in order; None when all do."""
    lines = [l.rstrip() for l in output.split("\n")]
    at = 0
    for want in expected:
        pattern = re.compile(".*".join(re.escape(p) for p in want.split("...")) + r"\Z")
        while at < len(lines) and not pattern.match(lines[at]):
            at += 1
        if at == len(lines):
            return want
        at += 1
    return None


def end_processes_under(folder):
    """Ends what a guide left running from its folder (an installed service).

    A program that is not dumpable (the service) shows its executable only
    to a process that may trace it; its command line, which names its
    program, every process of its user may read.
    """
    for proc in glob.glob("/proc/[0-9]*"):
        try:
            target = os.readlink(proc + "/exe")
        except OSError:
            try:
                with open(proc + "/cmdline", "rb") as f:
                    target = f.read().split(b"\0")[0].decode(errors="replace")
            except OSError:
                continue
        if target.startswith(folder + "/"):
            try:
                os.kill(int(proc.split("/")[2]), signal.SIGKILL)
            except OSError:
                pass


def read(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def run_guide(guide, blocks, source, build, private_network, runtime, top):
    """None when the guide's commands ran as shown; SKIP; or what failed."""
    folder = tempfile.mkdtemp(prefix=os.path.basename(guide)[:-3] + "-", dir=top)
    project, home, tmp, state = (os.path.join(folder, d) for d in ("project", "home", "tmp", "state"))
    for d in (project, home, tmp, state):
        os.makedirs(d)
    # The project folder as a clone has it (packaging/, scripts/, ...), its
    # build/ the build under test and its runtime/ a fresh one.
    for entry in os.listdir(source):
        if not entry.startswith((".", "build", "runtime")):
            os.symlink(os.path.join(source, entry), os.path.join(project, entry))
    os.symlink(build, os.path.join(project, "build"))
    shutil.copytree(runtime, os.path.join(project, "runtime"), symlinks=True)
    script = os.path.join(state, "guide.sh")
    with open(script, "w", encoding="utf-8") as f:
        f.write(script_for(blocks, state))
    env = {k: v for k, v in os.environ.items()
           if k in ("PATH", "CI", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TERM")}
    env.update(HOME=home, TMPDIR=tmp, LANG="C.UTF-8", __state=state, __project=project,
               VENDOR_SKF=os.path.join(top, "vendor", "libvendorskf.so"))
    proc = subprocess.Popen([private_network, "/bin/bash", script], cwd=project, env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                            start_new_session=True)
    try:
        output, _ = proc.communicate(timeout=GUIDE_TIME_LIMIT_S)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        output, _ = proc.communicate()
        output += f"\n(ended after {GUIDE_TIME_LIMIT_S} s)"
    end_processes_under(folder)
    if proc.returncode == SKIP:
        print(output.strip())
        return SKIP
    run = [n for n, b in enumerate(blocks) if "not-run" not in b.words]
    done = read(os.path.join(state, "done")).strip()
    last_done = int(done) if done else -1
    for n in run:
        b = blocks[n]
        got = read(os.path.join(state, f"{n}.out"))
        if n > last_done:
            return (f"{b.where()}: the block failed (exit {proc.returncode}):\n{b.text}"
                    f"--- its output:\n{got}--- the guide's shell:\n{output}"
                    f"--- the service of ./run.sh:\n{read(os.path.join(state, 'service.log'))}")
        if b.expected:
            missing = matches(b.expected, got)
            if missing is not None:
                return (f"{b.where()}: the output shown has '{missing}', the command printed:\n{got}")
    return None


def broken_links(paths):
    """Links between the guides (and the README) to a file or heading that is not there."""
    def slug(heading):
        return re.sub(r"[^\w\- ]", "", heading.strip().lower()).replace(" ", "-")

    def headings(path):
        text = re.sub(r"```.*?```", "", open(path, encoding="utf-8").read(), flags=re.S)
        return {slug(h) for h in re.findall(r"^#+ (.*)$", text, flags=re.M)}

    broken = []
    for path in paths:
        text = open(path, encoding="utf-8").read()
        for link in re.findall(r"\]\(([^)\s]+)\)", text):
            if re.match(r"[a-z]+:", link):
                continue
            file, _, heading = link.partition("#")
            target = os.path.normpath(os.path.join(os.path.dirname(path), file)) if file else path
            if not os.path.isfile(target) or (heading and heading not in headings(target)):
                broken.append(f"{os.path.basename(path)}: a link to {link} leads nowhere")
    return broken


def main():
    if len(sys.argv) < 4:
        print(__doc__, file=sys.stderr)
        return 2
    source, build, private_network = (os.path.abspath(a) for a in sys.argv[1:4])
    guides = sys.argv[4:] or sorted(glob.glob(os.path.join(source, "docs", "*.md")))
    parsed, errors = [], []
    for g in guides:
        blocks, errs = parse_guide(g)
        errors += errs
        parsed.append((g, blocks))
    errors += broken_links(guides + [os.path.join(source, "README.md")])
    if errors:
        print("FAILED: in the guides:\n  " + "\n  ".join(errors))
        return 1
    if not any("not-run" not in b.words for _, blocks in parsed for b in blocks):
        print("FAILED: no command of any guide is run")
        return 1
    in_ci = os.environ.get("CI") == "true"
    for tool in ("certutil", "openssl"):
        if shutil.which(tool) is None:
            print(f"{'FAILED' if in_ci else 'SKIP'}: {tool} is missing")
            return 1 if in_ci else SKIP

    top = tempfile.mkdtemp(prefix="guide-commands-")
    try:
        # What ./run.sh makes in runtime/ on its first run, made once.
        runtime = os.path.join(top, "runtime")
        bin_dir = os.path.join(build, "bin")
        for step in (["make-tls-credentials.sh", runtime], ["make-demo-token.sh", runtime, bin_dir]):
            r = subprocess.run([os.path.join(source, "scripts", step[0])] + step[1:],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            if r.returncode != 0:
                print(f"FAILED: {step[0]}:\n{r.stdout}")
                return 1
        os.makedirs(os.path.join(top, "vendor"))
        shutil.copy(os.path.join(bin_dir, "libPrynoxCspV2.so"),
                    os.path.join(top, "vendor", "libvendorskf.so"))
        failures, ran = [], 0
        for guide, blocks in parsed:
            if all("not-run" in b.words for b in blocks):
                continue
            result = run_guide(guide, blocks, source, build, private_network, runtime, top)
            if result == SKIP:
                return SKIP
            ran += sum(1 for b in blocks if "not-run" not in b.words)
            if result is not None:
                failures.append(result)
        for f in failures:
            print("FAILED: " + f)
        if failures:
            return 1
        print(f"ok: {ran} blocks of {len(parsed)} guides ran as shown")
        return 0
    finally:
        shutil.rmtree(top, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
