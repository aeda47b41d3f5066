#!/usr/bin/env bash
# Checks the dynamic symbol table of libZrCommon.so: every function declared
# with ZR_API in the public headers is exported by its C name, and no C++
# (mangled) name leaks out.
set -euo pipefail
lib=$1
src=$(cd "$(dirname "$0")/../../../ZrCommon/Source/include" && pwd)
exports=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TWDBRiu]$/ {print $3}')
mangled=$(grep -E '^_Z' <<<"$exports" || true)
if [ -n "$mangled" ]; then
  echo "C++ names exported from $lib:"; echo "$mangled" | head -20; exit 1
fi
declared=$(cat "$src"/*.h | tr '\n' ' ' | grep -oE 'ZR_API[^;{(]*\(' | grep -oE '[A-Za-z0-9_]+ *\($' | tr -d ' (' | grep -E '^Zr' | sort -u)
[ -n "$declared" ] || { echo "no ZR_API declarations found under $src"; exit 1; }
missing=$(comm -23 <(echo "$declared") <(echo "$exports" | sort -u))
if [ -n "$missing" ]; then
  echo "declared but not exported:"; echo "$missing"; exit 1
fi
echo "exports ok: $(wc -l <<<"$declared") declared functions, no C++ names"
