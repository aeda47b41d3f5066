#!/usr/bin/env bash
# Configures the checked build that ./test.sh and scripts/fuzz.sh use: clang
# with AddressSanitizer and UndefinedBehaviorSanitizer, every object also
# carrying the fuzzer's coverage hooks, so that one compile serves both the
# tests and the fuzz targets; linked with lld.
#
#   scripts/configure-checked-build.sh BUILD_DIR [CMAKE_ARGS...]
#
# -O1 with line tables keeps the build quick to compile while the crypto
# under test still runs at a useful speed. A unity build (sources of a target
# compiled eight to a file, cmake/ZrBuild.cmake's zr_add_test ALONE for those
# that cannot) saves repeating the headers' work, most of a compile's time;
# its generated sources lie in the build folder and are compiled under a
# relative name (scripts/compile-relative.sh). A unity object holds eight
# sources' code, so a program linking one function of it would carry all
# eight: each function and datum has a section of its own, and the link keeps
# only those reached (the setup programs pack and unpack their payload, and
# every byte there costs time in a sanitizer build). The links of the
# products also list what they dropped (ZR_GC_LISTS, <build>/gc-lists/), which
# the test UnreachedCode.OnlyTheListedFunctions compares with
# scripts/unreached-in-products.txt.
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
flags="-O1 -g1 -DNDEBUG -ffunction-sections -fdata-sections -fsanitize-address-globals-dead-stripping"
link="-fuse-ld=lld -Wl,--gc-sections"
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$flags" -DCMAKE_C_FLAGS_RELWITHDEBINFO="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="$link" -DCMAKE_SHARED_LINKER_FLAGS="$link" \
  -DCMAKE_MODULE_LINKER_FLAGS="$link" \
  -DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=8 \
  -DCMAKE_CXX_COMPILER_LAUNCHER="$PWD/scripts/compile-relative.sh" \
  -DCMAKE_C_COMPILER_LAUNCHER="$PWD/scripts/compile-relative.sh" \
  -DZR_SANITIZE=ON -DZR_FUZZ=ON -DZR_WERROR=ON -DZR_BUILD_BENCH=OFF -DZR_GC_LISTS=ON "$@" >/dev/null
