#!/usr/bin/env bash
# Makes the service's local TLS credentials in folder OUT_DIR:
#   tls-ca.pem  the TLS CA that a browser is asked to trust. Its name
#               constraints let it vouch only for 127.0.0.1 and localhost,
#               and it lives as long as the server certificate.
#   server.pem  the server certificate for 127.0.0.1 and localhost, with its key
#   ca.pem      the chain file: the server certificate, then the CA
# The CA's private key is thrown away unless CA_KEY_FILE names where to keep
# it (mode 0600). ./run.sh keeps none: when renewal is due it makes a new CA,
# which the browser must then be told to trust again.
# Usage: make-tls-credentials.sh OUT_DIR [CA_KEY_FILE]
set -euo pipefail
out=${1:?usage: make-tls-credentials.sh OUT_DIR [CA_KEY_FILE]}
keep=${2:-}
days=${TLS_DAYS:-90}
umask 077
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

quiet() { "$@" >"$work/log" 2>&1 || { cat "$work/log" >&2; exit 1; }; }

quiet openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
  -keyout "$work/ca.key" -out "$work/tls-ca.pem" -days "$days" \
  -subj "/CN=TarvelCertSrv local TLS CA" \
  -addext basicConstraints=critical,CA:TRUE,pathlen:0 \
  -addext keyUsage=critical,keyCertSign,cRLSign \
  -addext "nameConstraints=critical,permitted;IP:127.0.0.1/255.255.255.255,permitted;DNS:localhost"
quiet openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
  -keyout "$work/server.key" -out "$work/server.csr" -subj "/CN=127.0.0.1"
printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\n' >"$work/server.ext"
quiet openssl x509 -req -in "$work/server.csr" -CA "$work/tls-ca.pem" -CAkey "$work/ca.key" \
  -set_serial "0x$(openssl rand -hex 16)" -days "$days" -extfile "$work/server.ext" \
  -out "$work/server.crt"

if [ -n "$keep" ]; then
  install -m 0600 "$work/ca.key" "$keep"
fi
cat "$work/server.crt" "$work/server.key" >"$work/server.pem"
cat "$work/server.crt" "$work/tls-ca.pem" >"$work/ca.pem"
mkdir -p "$out"
for f in tls-ca.pem ca.pem server.pem; do
  install -m 0600 "$work/$f" "$out/$f.new"
  mv -f "$out/$f.new" "$out/$f"
done
