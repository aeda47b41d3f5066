#!/usr/bin/env bash
# Runs a link made with -Wl,--print-gc-sections and keeps what it dropped of
# our own code (functions of the build's objects) in a file, instead of in
# the build's output; the link's other output passes through.
#
#   link-gc-list.sh LIST LINKER ARGS...   (CMake's RULE_LAUNCH_LINK)
set -uo pipefail
list=$1
shift
mkdir -p "$(dirname "$list")"
out=$("$@")
status=$?
grep '^removing unused section [^/].*:(\.text\.' <<<"$out" >"$list.new"
if [ -n "$out" ]; then
  grep -v '^removing unused section ' <<<"$out"
fi
[ "$status" -eq 0 ] && mv "$list.new" "$list"
exit $status
