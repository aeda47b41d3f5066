#!/usr/bin/env bash
# The own-words check over a small tree of its own, where each row plants
# one line in one file and says whether the check must pass it; then over
# the project's tree.
set -uo pipefail
scripts=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
py=$(python3 -c 'import sys; print(sys.executable)')

failures=0
# file | its line | ok, or refused
while IFS='|' read -r file line want; do
  [[ -z "$file" ]] && continue
  rm -rf "$tmp/t" && mkdir -p "$tmp/t/scripts"
  cp "$scripts/check-own-words.py" "$tmp/t/scripts/"
  mkdir -p "$(dirname "$tmp/t/$file")"
  printf '%s\n' "$line" > "$tmp/t/$file"
  out=$("$py" "$tmp/t/scripts/check-own-words.py" 2>&1); rc=$?
  if [[ "$want" == ok ]]; then
    [[ $rc -eq 0 ]] || { echo "FAIL $file <$line>: refused: $out"; failures=$((failures + 1)); }
  elif [[ $rc -ne 1 || "$out" != *"$file:1:"* ]]; then
    echo "FAIL $file <$line>: want it named, got rc $rc: $out"; failures=$((failures + 1))
  fi
done <<'ROWS'
a/A.cpp|// The key spec of the container (1 exchange, 2 signing).|ok
a/A.cpp|uint32_t P7DecodeSignedData(ByteView der);|ok
a/A.cpp|// A part of the name: the attribute and its value.|ok
a/A.cpp|// The one way the design gives to say "does not fit".|refused
a/A.cpp|// As designed, the list stays unsorted.|refused
docs/a.md|See Clause 7.12 of the vendor's guide for the fit rules.|refused
docs/a.md|Sections 3.1 and 3.4 say so.|refused
docs/a.md|See [the guide](a.md) for the fit rules.|ok
scripts/a.txt|# The arrows of NOTES.md ("Who may use whom").|refused
a/A.h|// As the outline in /srv/notes/outline.md asks.|refused
ROWS

# And the tree itself.
"$py" "$scripts/check-own-words.py" || failures=$((failures + 1))

echo "own-words check: $failures failing row(s)"
[[ $failures -eq 0 ]]
