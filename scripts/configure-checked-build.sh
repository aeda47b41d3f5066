#!/usr/bin/env bash
# Configures the checked build that ./test.sh and scripts/fuzz.sh use: clang
# with AddressSanitizer and UndefinedBehaviorSanitizer, every object also
# carrying the fuzzer's coverage hooks, so that one compile serves both the
# tests and the fuzz targets; linked with lld.
#
#   scripts/configure-checked-build.sh BUILD_DIR [CMAKE_ARGS...]
#
# -O1 with line tables keeps the build quick to compile while the crypto
# under test still runs at a useful speed.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$1
shift
# A folder configured with another compiler (such as an older gcc build-test/)
# starts its configuration afresh: CMake keeps the compiler it first found.
if [ -f "$build/CMakeCache.txt" ] &&
   ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++' "$build/CMakeCache.txt"; then
  rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
fi
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
  -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=lld \
  -DCMAKE_MODULE_LINKER_FLAGS=-fuse-ld=lld \
  -DZR_SANITIZE=ON -DZR_FUZZ=ON -DZR_WERROR=ON -DZR_BUILD_BENCH=OFF "$@" >/dev/null
