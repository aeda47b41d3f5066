#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang (ASan, UBSan) in the
# checked build (scripts/configure-checked-build.sh; its own folder unless
# ZR_FUZZ_BUILD_DIR names another, such as ./test.sh's), makes their seeds and
# runs them, several at once.
#
#   scripts/fuzz.sh [TARGET|all] [SECONDS]    default: all, 600 seconds each
#
# TARGET is a name such as ber or fuzz_ber. The corpus a run grows is kept in
# <build>/fuzz-corpus/<target> for the next run; inputs that fail land in
# <build>/fuzz-artifacts/. Exits non-zero when any target finds something.
# Environment: ZR_FUZZ_JOBS targets at once (default 2), ZR_FUZZ_BUILD_DIR
# (default build-fuzz), ZR_FUZZ_FRESH=1 starts from the seeds alone, in a
# corpus that is thrown away (what ./test.sh does).
set -euo pipefail
cd "$(dirname "$0")/.."

which=${1:-all}
seconds=${2:-600}
jobs=${ZR_FUZZ_JOBS:-2}
build=${ZR_FUZZ_BUILD_DIR:-build-fuzz}

# A folder configured already (./test.sh's, with its tests) is built as it
# is; a new one gets the checked build without the tests.
if ! grep -qs '^ZR_FUZZ:BOOL=ON' "$build/CMakeCache.txt"; then
  scripts/configure-checked-build.sh "$build" -DZR_BUILD_TESTS=OFF
fi
cmake --build "$build" --parallel "${ZR_FUZZ_BUILD_JOBS:-$(nproc)}" --target fuzz_targets
# The seeds are made again only when what makes them has changed.
seeds=$build/fuzz-seeds
if [ ! -f "$seeds/.made" ] || [ -n "$(find tests/fuzz/make-seeds.sh tests/fixtures \
     "$build/tests/fuzz/fuzz_seed_maker" "$build/bin/zr-softtoken" \
     -newer "$seeds/.made" -print -quit)" ]; then
  tests/fuzz/make-seeds.sh "$build" "$seeds" >/dev/null
  touch "$seeds/.made"
fi

if [ "$which" = all ]; then
  targets=$(cd "$build/tests/fuzz" && ls fuzz_* | grep -v '^fuzz_seed_maker$' | grep -v '\.' || true)
else
  targets=fuzz_${which#fuzz_}
  [ -x "$build/tests/fuzz/$targets" ] || { echo "fuzz.sh: no target $targets" >&2; exit 2; }
fi

if [ "${ZR_FUZZ_FRESH:-0}" = 1 ]; then
  corpus=$(mktemp -d)
  trap 'rm -rf "$corpus"' EXIT
else
  corpus=$build/fuzz-corpus
fi
artifacts=$build/fuzz-artifacts
logs=$build/fuzz-logs
mkdir -p "$corpus" "$artifacts" "$logs"

run_one() {
  local t=$1 name=${1#fuzz_}
  mkdir -p "$corpus/$name"
  "$build/tests/fuzz/$t" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$artifacts/$name-" \
    "$corpus/$name" "$seeds/$name" >"$logs/$name.log" 2>&1
}

failed=()
declare -A pids
for t in $targets; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  run_one "$t" &
  pids[$t]=$!
done
for t in $targets; do
  name=${t#fuzz_}
  if wait "${pids[$t]}"; then
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$logs/$name.log")
    cov=$(grep -o 'cov: [0-9]*' "$logs/$name.log" | tail -1)
    printf 'fuzz %-18s ok   %10s executions  %s\n' "$name" "${execs:-?}" "$cov"
  else
    printf 'fuzz %-18s FAILED (log %s)\n' "$name" "$logs/$name.log"
    grep -E 'ERROR|check failed|SUMMARY|Test unit written' "$logs/$name.log" | head -8 || true
    failed+=("$name")
  fi
done
[ ${#failed[@]} -eq 0 ] || { echo "fuzz.sh: findings in: ${failed[*]}" >&2; exit 1; }
