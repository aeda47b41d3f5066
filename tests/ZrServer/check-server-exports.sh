#!/usr/bin/env bash
# libZrServer.so exports exactly its seven functions: its copy of the common
# code, the C++ runtime's instances and everything internal stay hidden.
set -euo pipefail
lib=$1
want=$(printf '%s\n' Test ZrCaSign ZrGetCaCertViaIndex ZrIssueCert ZrP10Parse ZrServerInit \
       ZrServerRelease | sort)
have=$(nm -D --defined-only "$lib" | awk '{print $NF}' | sort -u)
if [ "$have" != "$want" ]; then
  echo "exported from $lib:"; echo "$have"
  echo "expected:"; echo "$want"
  exit 1
fi
echo "exports ok: $(wc -l <<<"$have") functions"
