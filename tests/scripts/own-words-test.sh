#!/usr/bin/env bash
# The own-words check over a small tree of its own, where each row plants
# its lines ("\n" between two) in one file and says whether the check must
# pass them; then over the project's tree. The documents the rows cite are
# made up.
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
  printf '%b\n' "$line" > "$tmp/t/$file"
  out=$("$py" "$tmp/t/scripts/check-own-words.py" 2>&1); rc=$?
  if [[ "$want" == ok ]]; then
    [[ $rc -eq 0 ]] || { echo "FAIL $file <$line>: refused: $out"; failures=$((failures + 1)); }
  elif [[ $rc -ne 1 || "$out" != *"$file:"[0-9]* ]]; then
    echo "FAIL $file <$line>: want it named, got rc $rc: $out"; failures=$((failures + 1))
  fi
done <<'ROWS'
a/A.cpp|// The key spec of the container (1 exchange, 2 signing).|ok
a/A.cpp|uint32_t P7DecodeSignedData(ByteView der);|ok
a/A.cpp|// A part of the name: the attribute and its value.|ok
a/A.cpp|// The one way the design gives to say "does not fit".|ok
a/A.cpp|// As designed, the list stays unsorted; the designated reader sorts it.|ok
a/A.cpp|// The blocks of the padding (XYZ 4321, section 7.2.2).|ok
a/A.cpp|// The signer's value of AB/Z 0042.2-2011, 6.1.|ok
a/A.cpp|// The hash of ZZ/Q 12345 section 5.|ok
a/A.cpp|// Counter mode as ACME SP 700-12Q, section 7, has it.|ok
a/A.cpp|// The message representative of FOO/BAR 4711-2 clause 8.|ok
a/A.cpp|// Not DER (W.987, sections 11.1 and 11.5: never written).|ok
a/A.cpp|// As the record of WXYZ #7, section 9.2 lays it out.|ok
a/A.cpp|// As section 4.2 of ZYX 6789 asks.|ok
a/A.cpp|// The blocks of the padding (XYZ 4321,\n// sections 7.2 and 9.2).|ok
docs/a.md|See [the guide](a.md) for the fit rules.|ok
a/A.cpp|// See Section 7.2 for the fit rules.|refused
docs/a.md|Chapter 4.12 says so.|refused
a/A.cpp|// As Clause 3.1 asks.|refused
docs/a.md|Sections 3.1 and 3.4 of the vendor's guide say so.|refused
a/A.cpp|// The hash of SM9, section 5.|refused
a/A.cpp|// Padding as XYZ 4321 has it.\n// Section 7.2 lists the blocks.|refused
scripts/a.txt|# The arrows of NOTES.md ("Who may use whom").|refused
a/A.h|// As the outline in /srv/notes/outline.md asks.|refused
a/A.h|// The table of the vendor's guide.pdf.|refused
ROWS

# And the tree itself.
"$py" "$scripts/check-own-words.py" || failures=$((failures + 1))

echo "own-words check: $failures failing row(s)"
[[ $failures -eq 0 ]]
