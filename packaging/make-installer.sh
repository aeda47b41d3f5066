#!/bin/sh
# Builds the installer of this system: the headless setup engine with a
# payload that installs the service program and its libraries.
#   make-installer.sh <zr-pack> <engine program> <stage folder> <installer> <version> \
#                     <TarvelCertSrv> <libZrCommon.so> <libZrServer.so> \
#                     <libPrynoxCspV2.so> <libTovalink.so>
# The stage folder is made anew:
#   CtrlFiles/SetupScript.xml  the setup script of this version
#   CtrlFiles/Product.reg      the product's settings key
#   CtrlFiles/TlsCa.der        the service's TLS CA certificate (ROOT store)
#   Program/                   what goes to Program Files, with Uninstall.exe:
#                              the engine carrying CtrlFiles alone
# The TLS CA is made once per stage's parent folder and renewed when due.
set -eu
[ $# -eq 10 ] || { sed -n '2,8p' "$0" >&2; exit 2; }
pack=$1 engine=$2 stage=$3 out=$4 version=$5
here=$(cd "$(dirname "$0")" && pwd)
keys=$(dirname "$stage")

rm -rf "$stage"
mkdir -p "$stage/CtrlFiles" "$stage/Program" "$keys"
sed "s/@VERSION@/$version/" "$here/SetupScript.xml.in" > "$stage/CtrlFiles/SetupScript.xml"
cp "$here/Product.reg" "$stage/CtrlFiles/Product.reg"

# The CA is the service's kind (name-constrained, short-lived, its key
# thrown away); a new one is made when the old one ends within a week. The
# server credentials made with it are not shipped.
ca="$keys/tls/tls-ca.pem"
if [ ! -f "$ca" ] || ! openssl x509 -in "$ca" -noout -checkend 604800 >/dev/null; then
  "$here/../scripts/make-tls-credentials.sh" "$keys/tls"
  rm -f "$keys/tls/server.pem" "$keys/tls/ca.pem"
fi
openssl x509 -in "$ca" -outform DER -out "$stage/CtrlFiles/TlsCa.der"

cp "$6" "$stage/Program/TarvelCertSrv.exe"
for lib in "$7" "$8" "$9" "${10}"; do cp "$lib" "$stage/Program/"; done

# The uninstaller needs the script only.
ctrl="$stage.ctrl"
rm -rf "$ctrl"
mkdir -p "$ctrl"
cp -r "$stage/CtrlFiles" "$ctrl/"
cp "$engine" "$stage/Program/Uninstall.exe"
"$pack" build "$ctrl" "$stage/Program/Uninstall.exe"
rm -rf "$ctrl"

cp "$engine" "$out"
"$pack" build "$stage" "$out"
