#!/usr/bin/env bash
# Builds everything once with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer (and the fuzzer's hooks), runs every test, then
# each fuzz target of the same build over its seeds and a few seconds of
# random inputs. Installs what it needs first. Exits non-zero on any failure.
# Prints the wall time of each stage at the end.
#
# Environment: ZR_JOBS (compiles at once, and twice as many tests; default:
# the number of processors), ZR_TEST_BUILD_DIR (default build-test),
# ZR_FUZZ_SECONDS (default 2), CI=true (set by CI: a test that cannot start a
# tool that scripts/install-deps.sh installs fails instead of skipping).
set -euo pipefail
cd "$(dirname "$0")"
jobs=${ZR_JOBS:-$(nproc)}
case $jobs in
  '' | *[!0-9]* | 0) echo "test.sh: ZR_JOBS must be a positive number, not '$jobs'" >&2; exit 2 ;;
esac
export ZR_JOBS=$jobs

stages=()
stage_start=$SECONDS
stage_done() {
  stages+=("$(printf '%-10s %4d s' "$1" $((SECONDS - stage_start)))")
  stage_start=$SECONDS
}
report() {
  local rc=$?
  [ -z "${pydir:-}" ] || rm -rf "$pydir"
  echo "test.sh stage times:"
  for s in "${stages[@]}"; do echo "  $s"; done
  echo "  total      $(printf '%4d s' "$SECONDS")"
  exit $rc
}
trap report EXIT

./scripts/install-deps.sh
# python3 on PATH may be a version manager's launcher (pyenv's shim costs
# about 0.7 s a start); the tests, the packing and the seed maker start it
# many times, so the interpreter it resolves to goes first on PATH.
pydir=$(mktemp -d)
ln -s "$(python3 -c 'import sys; print(sys.executable)')" "$pydir/python3"
export PATH="$pydir:$PATH"
./scripts/check-includes.py
./scripts/check-own-words.py
stage_done deps

build=${ZR_TEST_BUILD_DIR:-build-test}
./scripts/configure-checked-build.sh "$build"
stage_done configure

cmake --build "$build" --parallel "$jobs" --target all fuzz_targets
stage_done build

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Each test executable is one test (or a few shards); many wait on child
# processes and services, so more run at once than there are cores.
status=0
ctest --test-dir "$build" --output-on-failure --parallel $((jobs * 2)) || status=$?
# What was skipped, and why, one line each (outside CI only: there a skip
# fails): GoogleTest's message after its "Skipped" line, or a line "SKIP:".
awk '/^[0-9]+\/[0-9]+ Test: / { test = $3 }
     /: Skipped$/ { getline why; print "skipped: " test ": " why }
     /^SKIP: / { print "skipped: " test ": " substr($0, 7) }' \
  "$build/Testing/Temporary/LastTest.log" 2>/dev/null | sort -u || true
stage_done tests
[ "$status" -eq 0 ] || exit "$status"

# The fuzz targets of the same build: each over its seeds, then a few
# seconds of random inputs; any finding fails the run. One target more than
# there are cores: a target's start (loading the program and its seeds)
# leaves its core partly idle.
ZR_FUZZ_BUILD_DIR=$build ZR_FUZZ_FRESH=1 ZR_FUZZ_JOBS=$((jobs + 1)) ./scripts/fuzz.sh all "${ZR_FUZZ_SECONDS:-2}"
stage_done fuzz
