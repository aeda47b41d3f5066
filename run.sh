#!/usr/bin/env bash
# Runs TarvelCertSrv, the local HTTPS JSON service, in the foreground on
# https://127.0.0.1:12000/ with a demo software token.
#
# On the first run it installs what is needed, builds, and creates under
# runtime/ (kept out of git, private to the user): local TLS credentials (a
# TLS CA and a server certificate for 127.0.0.1), a demo CA, and a demo
# software token holding an SM2 and an RSA-2048 signing key pair with
# certificates from the demo CA. The token's device authentication key,
# administrator PIN and user PIN are made at random on this machine; the
# first two live only in the settings file, the user PIN in
# runtime/demo-user-pin. Later runs reuse all of it.
# TARVEL_ALLOWED_ORIGINS and TARVEL_DEVELOPMENT_ORIGINS (web origins
# separated by blanks) are written into the settings as the pages allowed to
# call the service. Ctrl-C stops the service.
set -euo pipefail
cd "$(dirname "$0")"
root=$(pwd)
rt=$root/runtime

./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target TarvelCertSrv PrynoxCspV2 zr-softtoken

bin=$root/build/bin
umask 077
mkdir -p "$rt"
cd "$rt"

quiet() { "$@" >/dev/null 2>&1 || { echo "run.sh: failed: $*" >&2; "$@"; exit 1; }; }

# Local TLS credentials (scripts/make-tls-credentials.sh): a TLS CA that may
# vouch only for 127.0.0.1 and localhost (import tls-ca.pem into a browser to
# trust the service) and the server certificate. No private key of the CA is
# kept: when the certificate is within a week of its end, or the CA is of an
# earlier run without name constraints, new credentials with a new CA are
# made, and the browser must be told to trust the new tls-ca.pem.
renew=no
if [ ! -f server.pem ] || [ ! -f ca.pem ] || [ ! -f tls-ca.pem ]; then
  renew=yes
elif ! openssl x509 -in tls-ca.pem -noout -ext nameConstraints 2>/dev/null | grep -q 'IP:127.0.0.1'; then
  renew=yes
elif ! openssl x509 -in server.pem -noout -checkend 604800 >/dev/null 2>&1; then
  renew=yes
fi
if [ "$renew" = yes ]; then
  echo "run.sh: creating local TLS credentials in runtime/ (trust the new $rt/tls-ca.pem)"
  "$root/scripts/make-tls-credentials.sh" "$rt"
fi
# Files of earlier runs: the CA's key must not stay beside the service.
rm -f tls-ca.key tls-server.key tls-server.crt tls-server.csr tls-server.ext

# The demo CA, the settings and the demo token (scripts/make-demo-token.sh),
# and the origins of TARVEL_ALLOWED_ORIGINS / TARVEL_DEVELOPMENT_ORIGINS.
"$root/scripts/make-demo-token.sh" "$rt" "$bin"

setting() {
  sed -n "s/^[[:space:]]*$1[[:space:]]*=[[:space:]]*//p" TarvelCertSrv.conf | tail -n 1
}
DEMO_DEVICE_ID=ZR0000000000001
allowed=$(setting AllowedOrigins)
development=$(setting DevelopmentOrigins)
export ZR_SOFTTOKEN_STATE=$rt/softtoken/token.json
cat <<INFO

TarvelCertSrv on https://127.0.0.1:12000/  (POST one JSON request per connection)
  demo token device identifier: $DEMO_DEVICE_ID
  demo token user PIN:          $(cat demo-user-pin 2>/dev/null || echo "unknown (see runtime/demo-user-pin)") (as made; change it with EXChangePinByID)
  allowed web origins:          ${allowed:-none (only local programs; set TARVEL_ALLOWED_ORIGINS)}
INFO
if printf ' %s ' "$allowed" | grep -Eqi '://(localhost|[^/ ]*\.localhost|127\.|0\.0\.0\.0|\[::1\])|[[:space:]]null[[:space:]]'; then
  echo "    (the service leaves out the loopback origins among them and says so: any"
  echo "     user of this machine could serve a page there; see TARVEL_DEVELOPMENT_ORIGINS)"
fi
if [ -n "$development" ]; then
  echo "  development origins:          $development"
  echo "    (any user of this machine can serve a page on a loopback origin; allow"
  echo "     one only while you develop, and remove it afterwards)"
fi
cat <<INFO
  TLS CA to trust in a browser: $rt/tls-ca.pem
Press Ctrl-C to stop.

INFO
# The service reads its settings and credentials from the folder named here.
export TARVEL_CERTSRV_DIR=$rt
exec "$bin/TarvelCertSrv"
