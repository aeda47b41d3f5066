#!/usr/bin/env bash
# The TLS credentials of ./run.sh: a CA limited to 127.0.0.1 and localhost,
# no private key of the CA left beside them, a server certificate that
# verifies, and certificates for other names that do not.
set -euo pipefail
script=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$script" "$dir/out"
ls "$dir/out" | grep -q 'key' && fail "a key file was left in the output folder"
grep -q 'PRIVATE KEY' "$dir/out/ca.pem" "$dir/out/tls-ca.pem" && fail "a key in a certificate file"
text=$(openssl x509 -in "$dir/out/tls-ca.pem" -noout -text)
grep -q 'X509v3 Name Constraints: critical' <<<"$text" || fail "no name constraints: $text"
grep -q 'IP:127.0.0.1/255.255.255.255' <<<"$text" || fail "127.0.0.1 not permitted"
grep -q 'DNS:localhost' <<<"$text" || fail "localhost not permitted"
not_after=$(openssl x509 -in "$dir/out/tls-ca.pem" -noout -enddate | cut -d= -f2)
[ $(( $(date -d "$not_after" +%s) - $(date +%s) )) -le $(( 100 * 86400 )) ] || fail "CA lives too long: $not_after"
openssl verify -CAfile "$dir/out/tls-ca.pem" "$dir/out/server.pem" >/dev/null || fail "server certificate"

# With the CA's key kept aside: certificates for other names are refused.
"$script" "$dir/out" "$dir/ca.key"
[ "$(stat -c %a "$dir/ca.key")" = 600 ] || fail "kept CA key is not 0600"
for san in DNS:bank.example IP:127.0.0.2 DNS:localhost.example; do
  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$dir/o.key" \
    -out "$dir/o.csr" -subj "/CN=other" 2>/dev/null
  printf 'subjectAltName=%s\n' "$san" >"$dir/o.ext"
  openssl x509 -req -in "$dir/o.csr" -CA "$dir/out/tls-ca.pem" -CAkey "$dir/ca.key" \
    -set_serial 7 -days 1 -extfile "$dir/o.ext" -out "$dir/o.crt" 2>/dev/null
  if openssl verify -CAfile "$dir/out/tls-ca.pem" "$dir/o.crt" >/dev/null 2>&1; then
    fail "a certificate for $san verified"
  fi
done
echo ok
