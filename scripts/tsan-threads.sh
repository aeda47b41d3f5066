#!/usr/bin/env bash
# Builds the common library and its thread test (pubkey_threads_test: SM2,
# RSA, SM3 and random bytes from many threads against known answers) with
# ThreadSanitizer, and runs the test. A build of its own, since
# ThreadSanitizer cannot share one with the AddressSanitizer build of
# ./test.sh; only the test and what it links are compiled.
#
#   scripts/tsan-threads.sh [BUILD_DIR]     (default build-tsan/)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-tsan}
scripts/install-deps.sh
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZR_TSAN=ON -DZR_WERROR=ON -DZR_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --parallel "${ZR_JOBS:-4}" --target pubkey_threads_test
# Any report fails the run (exit code 66), the first one ends it.
TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1 ${TSAN_OPTIONS:-}" \
  ctest --test-dir "$build" -R '^pubkey_threads_test$' --output-on-failure
