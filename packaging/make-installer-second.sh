#!/bin/sh
# Builds the second build's installer: the payload of make-installer.sh
# with its top folder named PackageFiles in place of CtrlFiles, and the
# logo in this build's place.
#   make-installer-second.sh <same arguments as make-installer.sh>
set -eu
here=$(cd "$(dirname "$0")" && pwd)
"$here/make-installer.sh" "$@"
pack=$1 engine=$2 stage=$3 out=$4

mv "$stage/CtrlFiles" "$stage/PackageFiles"
mkdir -p "$stage/PackageFiles/ProgramFiles(x86)/PrynoxTools/Quorvanta"
mv "$stage/PackageFiles/ProgramFiles(x86)/ZrKwoTools/QuorvantaPlugin/Res" \
   "$stage/PackageFiles/ProgramFiles(x86)/PrynoxTools/Quorvanta/Res"
rm -r "$stage/PackageFiles/ProgramFiles(x86)/ZrKwoTools"
sed -i 's/CtrlFiles\\/PackageFiles\\/g' "$stage/PackageFiles/SetupScript.xml"

ctrl="$stage.ctrl"
rm -rf "$ctrl"
mkdir -p "$ctrl"
cp -r "$stage/PackageFiles" "$ctrl/"
cp "$engine" "$stage/Program/Uninstall.exe"
"$pack" build "$ctrl" "$stage/Program/Uninstall.exe"
rm -rf "$ctrl"

cp "$engine" "$out"
"$pack" build "$stage" "$out"
