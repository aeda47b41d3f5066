#!/usr/bin/env bash
# Makes what the service needs beside its TLS credentials in folder RUNTIME,
# as ./run.sh uses it; each part only when it is missing:
#   demo-ca.pem, demo-ca.key  an SM2 demo CA that issues the token's
#                             certificates
#   TarvelCertSrv.conf        the settings (mode 0600)
#   softtoken/token.json      the demo software token: device
#                             ZR0000000000001 with an SM2 and an RSA-2048
#                             signing key pair and their certificates, in a
#                             folder of its own (the service's device worker
#                             may write there: never beside the settings
#                             and keys); an earlier run's runtime/token.json
#                             is moved there
#   demo-user-pin             the token's user PIN as made
# The token's device authentication key and administrator PIN are made at
# random here and kept only in the settings; its user PIN is random too. So
# the state file alone opens nothing, and no value written anywhere but on
# this machine unblocks or signs with it. A token whose credentials the
# settings do not hold, or that used the values this script once had (the
# same on every machine), is retired: moved aside, never used again.
# TARVEL_ALLOWED_ORIGINS and TARVEL_DEVELOPMENT_ORIGINS, when set, replace
# those settings.
# Usage: make-demo-token.sh RUNTIME BIN_DIR (BIN_DIR holds zr-softtoken)
set -euo pipefail
rt=${1:?usage: make-demo-token.sh RUNTIME BIN_DIR}
bin=${2:?usage: make-demo-token.sh RUNTIME BIN_DIR}
umask 077
mkdir -p "$rt"
cd "$rt"

quiet() { "$@" >/dev/null 2>&1 || { echo "run.sh: failed: $*" >&2; "$@"; exit 1; }; }

# The settings: "key = value" lines, read and replaced one key at a time.
setting() {
  sed -n "s/^[[:space:]]*$1[[:space:]]*=[[:space:]]*//p" TarvelCertSrv.conf 2>/dev/null | tail -n 1
}
set_setting() {
  { grep -v "^[[:space:]]*$1[[:space:]]*=" TarvelCertSrv.conf 2>/dev/null || true
    printf '%s = %s\n' "$1" "$2"; } > TarvelCertSrv.conf.new
  mv TarvelCertSrv.conf.new TarvelCertSrv.conf
}

# The demo CA that issues the token's certificates (SM2 with SM3).
if [ ! -f demo-ca.pem ]; then
  echo "run.sh: creating the demo CA in runtime/"
  quiet openssl req -x509 -newkey sm2 -nodes -keyout demo-ca.key -out demo-ca.pem -days 3650 \
    -subj "/C=CN/O=Tarvel Demo/CN=Tarvel Demo CA" -sm3 -sigopt distid:1234567812345678 \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign
fi

if [ ! -f TarvelCertSrv.conf ]; then
  cat > TarvelCertSrv.conf <<CONF
# TarvelCertSrv settings (key = value). Keep this file private: together
# with the token's state file it is as good as the token and its
# administrator PIN.
AllowedOrigins =
DevelopmentOrigins =
DispatchTimeLimitMs = 122000
DeviceWaitLimitMs = 10000
CONF
fi

# The demo software token, in a folder of its own; a token of an earlier
# run, which kept it beside the settings, goes there with its lock file.
mkdir -p softtoken
if [ -f token.json ] && [ ! -e softtoken/token.json ]; then
  mv token.json softtoken/token.json
  [ -f token.json.lock ] && mv token.json.lock softtoken/token.json.lock
  echo "run.sh: moved the demo token to runtime/softtoken/ (the folder of the service's settings and keys is no place for it)"
fi
export ZR_SOFTTOKEN_STATE=$rt/softtoken/token.json
DEMO_DEVICE_ID=ZR0000000000001
legacy_auth_key=5092716038459162 legacy_admin_pin=30517942
if [ -f softtoken/token.json ]; then
  auth_key=$(setting DeviceAuthKey) admin_pin=$(setting AdminPin)
  if [ -z "$auth_key" ] || [ -z "$admin_pin" ] ||
     [ "$auth_key" = "$legacy_auth_key" ] || [ "$admin_pin" = "$legacy_admin_pin" ]; then
    retired=retired-$(date +%Y%m%d%H%M%S)
    mkdir -p "$retired"
    mv softtoken/token.json "$retired/"
    [ -f demo-user-pin ] && mv demo-user-pin "$retired/"
    echo "run.sh: the demo token used credentials known outside this machine; moved it to" \
         "runtime/$retired/ (delete it) and making a new one"
  fi
fi
if [ ! -f softtoken/token.json ]; then
  echo "run.sh: creating the demo software token in runtime/softtoken/"
  # 16 characters (the SM4 key), 32 characters, 8 digits.
  ZR_NEW_AUTH_KEY=$(openssl rand -base64 12)
  ZR_NEW_ADMIN_PIN=$(openssl rand -hex 16)
  ZR_NEW_USER_PIN=$(printf '%08d' $(( $(od -An -N4 -tu4 /dev/urandom) % 100000000 )))
  export ZR_NEW_AUTH_KEY ZR_NEW_ADMIN_PIN ZR_NEW_USER_PIN
  # The secrets go by environment (private to the user), never on a
  # command line that every user can list.
  quiet "$bin/zr-softtoken" create --from-env --device "$DEMO_DEVICE_ID" \
    --auth-key ZR_NEW_AUTH_KEY --label "Tarvel demo token" --app VornaAppNetBankV2 \
    --admin-pin ZR_NEW_ADMIN_PIN --user-pin ZR_NEW_USER_PIN \
    --ca-cert demo-ca.pem --ca-key demo-ca.key \
    --container DemoSM2 --key sm2 --certs --subject "C=CN,O=Tarvel Demo,CN=Demo User SM2" \
    --container DemoRSA2048 --key rsa2048 --certs \
    --subject "C=CN,O=Tarvel Demo,CN=Demo User RSA"
  set_setting DeviceAuthKey "$ZR_NEW_AUTH_KEY"
  set_setting AdminPin "$ZR_NEW_ADMIN_PIN"
  printf '%s\n' "$ZR_NEW_USER_PIN" > demo-user-pin
  unset ZR_NEW_AUTH_KEY ZR_NEW_ADMIN_PIN ZR_NEW_USER_PIN
fi

for origins in ALLOWED DEVELOPMENT; do
  variable=TARVEL_${origins}_ORIGINS
  if [ -n "${!variable+set}" ]; then
    [ "$origins" = ALLOWED ] && key=AllowedOrigins || key=DevelopmentOrigins
    set_setting "$key" "${!variable}"
  fi
done

