#!/usr/bin/env bash
# The share of a decoder's lines that a fuzz target's corpus reaches. Builds
# the targets once more with clang's source coverage (build-fuzz-cov), runs
# the target over the corpus that scripts/fuzz.sh grew (and its seeds), and
# prints llvm-cov's report for the given sources.
#
#   scripts/fuzz-coverage.sh TARGET SOURCE...
#   e.g. scripts/fuzz-coverage.sh ber ZrCommon/Source/asn1/ZrBer.cpp base/DerReader.h
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -ge 2 ] || { echo "usage: fuzz-coverage.sh TARGET SOURCE..." >&2; exit 2; }
name=${1#fuzz_}
shift
fuzz=${ZR_FUZZ_BUILD_DIR:-build-fuzz}
build=${ZR_FUZZ_COV_BUILD_DIR:-build-fuzz-cov}

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="-fprofile-instr-generate -fcoverage-mapping" \
  -DCMAKE_C_FLAGS="-fprofile-instr-generate -fcoverage-mapping" \
  -DCMAKE_EXE_LINKER_FLAGS="-fprofile-instr-generate" \
  -DCMAKE_SHARED_LINKER_FLAGS="-fprofile-instr-generate" \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
  -DZR_FUZZ=ON -DZR_BUILD_TESTS=OFF -DZR_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --parallel "${ZR_FUZZ_BUILD_JOBS:-2}" --target "fuzz_$name"

profiles=$(mktemp -d)
trap 'rm -rf "$profiles"' EXIT
dirs=()
for d in "$fuzz/fuzz-corpus/$name" "$fuzz/fuzz-seeds/$name"; do [ -d "$d" ] && dirs+=("$d"); done
LLVM_PROFILE_FILE="$profiles/%p.profraw" ASAN_OPTIONS=detect_leaks=0 \
  "$build/tests/fuzz/fuzz_$name" -runs=0 "${dirs[@]}" >/dev/null 2>&1
llvm-profdata merge -sparse "$profiles"/*.profraw -o "$profiles/merged.profdata"
objects=("$build/tests/fuzz/fuzz_$name")
for lib in "$build"/bin/lib*.so "$build"/ZrCommon/Source/lib*.so; do
  [ -f "$lib" ] && objects+=(-object "$lib")
done
# The report names files relative to the tree; keep the rows asked for and
# add up their lines.
llvm-cov report "${objects[@]}" -instr-profile="$profiles/merged.profdata" |
  awk -v want="$*" '
    BEGIN { n = split(want, w, " "); for (i = 1; i <= n; i++) keep[w[i]] = 1 }
    $1 in keep { printf "%-50s lines %6d  reached %6.2f%%\n", $1, $8, $10; lines += $8; missed += $9 }
    END { if (lines) printf "%-50s lines %6d  reached %6.2f%%\n", "together", lines, 100 * (lines - missed) / lines }'
