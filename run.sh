#!/usr/bin/env bash
# Runs TarvelCertSrv, the local HTTPS JSON service, in the foreground on
# https://127.0.0.1:12000/ with a demo software token.
#
# On the first run it installs what is needed, builds, and creates under
# runtime/ (kept out of git): local TLS credentials (a TLS CA and a server
# certificate for 127.0.0.1), a demo CA, and a demo software token holding an
# SM2 and an RSA-2048 signing key pair with certificates from the demo CA.
# Later runs reuse all of it. TARVEL_ALLOWED_ORIGINS (web origins separated
# by blanks) is written into the settings as the pages allowed to call the
# service. Ctrl-C stops the service.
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

# The demo CA that issues the token's certificates (SM2 with SM3).
if [ ! -f demo-ca.pem ]; then
  echo "run.sh: creating the demo CA in runtime/"
  quiet openssl req -x509 -newkey sm2 -nodes -keyout demo-ca.key -out demo-ca.pem -days 3650 \
    -subj "/C=CN/O=Tarvel Demo/CN=Tarvel Demo CA" -sm3 -sigopt distid:1234567812345678 \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign
fi

# The demo software token: one device with the key application, an SM2 and
# an RSA-2048 signing key pair, and their certificates from the demo CA. The
# device authentication key and administrator PIN are those of the settings.
export ZR_SOFTTOKEN_STATE=$rt/token.json
DEMO_DEVICE_ID=ZR0000000000001
DEMO_USER_PIN=12345678
if [ ! -f token.json ]; then
  echo "run.sh: creating the demo software token in runtime/"
  quiet "$bin/zr-softtoken" create --device "$DEMO_DEVICE_ID" --auth-key 5092716038459162 \
    --label "Tarvel demo token" --app VornaAppNetBankV2 --admin-pin 30517942 \
    --user-pin "$DEMO_USER_PIN" --ca-cert demo-ca.pem --ca-key demo-ca.key \
    --container DemoSM2 --key sm2 --certs --subject "C=CN,O=Tarvel Demo,CN=Demo User SM2" \
    --container DemoRSA2048 --key rsa2048 --certs \
    --subject "C=CN,O=Tarvel Demo,CN=Demo User RSA"
fi

# Settings: the device credentials (the shipped defaults) and the origins.
if [ ! -f TarvelCertSrv.conf ]; then
  cat > TarvelCertSrv.conf <<CONF
# TarvelCertSrv settings (key = value). Keep this file private.
DeviceAuthKey = 5092716038459162
AdminPin = 30517942
AllowedOrigins =
DispatchTimeLimitMs = 122000
CONF
fi
if [ -n "${TARVEL_ALLOWED_ORIGINS+set}" ]; then
  grep -v '^[[:space:]]*AllowedOrigins[[:space:]]*=' TarvelCertSrv.conf > TarvelCertSrv.conf.new || true
  echo "AllowedOrigins = ${TARVEL_ALLOWED_ORIGINS}" >> TarvelCertSrv.conf.new
  mv TarvelCertSrv.conf.new TarvelCertSrv.conf
fi

origins=$(sed -n 's/^[[:space:]]*AllowedOrigins[[:space:]]*=[[:space:]]*//p' TarvelCertSrv.conf)
cat <<INFO

TarvelCertSrv on https://127.0.0.1:12000/  (POST one JSON request per connection)
  demo token device identifier: $DEMO_DEVICE_ID
  demo token user PIN:          $DEMO_USER_PIN
  allowed web origins:          ${origins:-none (only local programs; set TARVEL_ALLOWED_ORIGINS)}
  TLS CA to trust in a browser: $rt/tls-ca.pem
Press Ctrl-C to stop.

INFO
# The service reads its settings and credentials from the folder named here.
export TARVEL_CERTSRV_DIR=$rt
exec "$bin/TarvelCertSrv"
