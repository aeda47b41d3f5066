#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs every test. Installs what it needs first. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/install-deps.sh
./scripts/check-includes.py

build=${ZR_TEST_BUILD_DIR:-build-test}
jobs=$(nproc)
# -O1 with line tables keeps the sanitizer build quick to compile while the
# crypto under test still runs at a useful speed.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
      -DZR_SANITIZE=ON -DZR_WERROR=ON -DZR_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --parallel "$jobs"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$build" --output-on-failure --parallel "$jobs" --timeout 600

# The fuzz targets (a clang build of their own): each over its seeds, then a
# few seconds of random inputs; any finding fails the run.
ZR_FUZZ_FRESH=1 ZR_FUZZ_BUILD_JOBS="$jobs" ./scripts/fuzz.sh all "${ZR_FUZZ_SECONDS:-4}"
