#!/bin/sh
# Builds the installer of this system: a setup program (the headless engine
# or a dialog build) with a payload that installs the service, its
# installation step and its libraries.
#   make-installer.sh <zr-pack> <setup program> <stage folder> <installer> <version> \
#                     <file>...
# Each file goes to the installation folder; a program without a dot in its
# name gets ".exe" (TarvelCertSrv -> TarvelCertSrv.exe). The stage folder is
# made anew:
#   CtrlFiles/SetupScript.xml  the setup script of this version
#   CtrlFiles/Product.reg      the product's settings key
#   CtrlFiles/ProgramFiles(x86)/ZrKwoTools/QuorvantaPlugin/Res/Logo_Long.bmp
#                              the dialog's logo, drawn by make-logo.py
#   Program/                   what goes to Program Files, with Uninstall.exe:
#                              the setup program carrying CtrlFiles alone
# Nothing in it is made at build time but copies: the TLS credentials are
# made on the installing machine by TarvelCertSrvCfg.exe, so two builds of
# the same sources give the same installer.
set -eu
[ $# -ge 6 ] || { sed -n '2,9p' "$0" >&2; exit 2; }
pack=$1 engine=$2 stage=$3 out=$4 version=$5
shift 5
here=$(cd "$(dirname "$0")" && pwd)

rm -rf "$stage"
mkdir -p "$stage/CtrlFiles" "$stage/Program"
sed "s/@VERSION@/$version/" "$here/SetupScript.xml.in" > "$stage/CtrlFiles/SetupScript.xml"
cp "$here/Product.reg" "$stage/CtrlFiles/Product.reg"
res="$stage/CtrlFiles/ProgramFiles(x86)/ZrKwoTools/QuorvantaPlugin/Res"
mkdir -p "$res"
res=$(cd "$res" && pwd)
# From the script's own folder: the caller's may be out of reach (the tests
# pack from a namespace that hides the build tree), and some python3
# launchers need to enter it.
(cd "$here" && python3 ./make-logo.py "$res/Logo_Long.bmp")

for f in "$@"; do
  name=$(basename "$f")
  case "$name" in *.*) ;; *) name="$name.exe" ;; esac
  cp "$f" "$stage/Program/$name"
done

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
