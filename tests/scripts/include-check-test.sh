#!/usr/bin/env bash
# The include check over a small tree of its own: each row plants one file
# and says whether the check must pass it, and what it must name if not.
set -uo pipefail
scripts=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

tree() {
  rm -rf "$tmp/t" && mkdir -p "$tmp/t/scripts"
  cp "$scripts/check-includes.py" "$scripts/include-arrows.txt" "$tmp/t/scripts/"
  mkdir -p "$tmp/t/certservice/device" "$tmp/t/certservice/server" "$tmp/t/ZrCommon/Source/include" \
    "$tmp/t/platform/clock" "$tmp/t/base"
  echo '#pragma once' > "$tmp/t/certservice/device/Device.h"
  echo '#pragma once' > "$tmp/t/certservice/server/Requests.h"
  echo '#pragma once' > "$tmp/t/ZrCommon/Source/include/ZrError.h"
  echo '#pragma once' > "$tmp/t/platform/clock/Clock.h"
  echo '#pragma once' > "$tmp/t/base/UniqueFd.h"
}

# The interpreter found once: a launcher on PATH (such as a version
# manager's shim) can cost more per start than the check itself.
py=$(python3 -c 'import sys; print(sys.executable)')

failures=0
# file | its include line | expected: ok, or the text the finding must hold
while IFS='|' read -r file line want; do
  [[ -z "$file" ]] && continue
  tree
  mkdir -p "$(dirname "$tmp/t/$file")"
  printf '%s\n' "$line" > "$tmp/t/$file"
  out=$("$py" "$tmp/t/scripts/check-includes.py" 2>&1); rc=$?
  if [[ "$want" == ok ]]; then
    [[ $rc -eq 0 ]] || { echo "FAIL $file <$line>: refused: $out"; failures=$((failures + 1)); }
  elif [[ $rc -ne 1 || "$out" != *"$want"* ]]; then
    echo "FAIL $file <$line>: want rc 1 with '$want', got rc $rc: $out"; failures=$((failures + 1))
  fi
done <<'ROWS'
certservice/device/A.cpp|#include "ZrError.h"|ok
certservice/device/A.cpp|#include "platform/clock/Clock.h"|ok
ZrCommon/Source/A.cpp|#include "platform/clock/Clock.h"|ok
ZrCommon/Source/A.cpp|#include "base/UniqueFd.h"|ok
platform/clock/A.cpp|#include <unistd.h>|ok
ZrCommon/Source/A.cpp|#include "certservice/device/Device.h"|ZrCommon/Source/A.cpp:1: "certservice/device/Device.h": ZrCommon -> device
platform/clock/A.cpp|#include "ZrError.h"|platform -> ZrCommon
ZrCommon/Source/A.cpp|#include <sys/mman.h>|ZrCommon -> posix
certservice/device/A.cpp|#include <fcntl.h>|device -> posix
certservice/device/A.cpp|#include "NoSuchHeader.h"|is no file of the tree
certservice/server/A.cpp|#include "certservice/device/Device.h"|ok
certservice/device/A.cpp|#include "certservice/server/Requests.h"|device -> server
certservice/server/A.cpp|#include <json/json.h>|ok
platform/softtoken/A.cpp|#include <json/json.h>|ok
certservice/device/A.cpp|#include <json/json.h>|device -> jsoncpp
platform/A.cpp|#include <json/value.h>|platform -> jsoncpp
elsewhere/A.cpp|#include <string>|in no folder
ROWS

echo "include check: $failures failing row(s)"
[[ $failures -eq 0 ]]
