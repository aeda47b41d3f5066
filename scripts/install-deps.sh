#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and run.sh need.
# Idempotent: packages already present are not touched, and apt-get update
# runs only when something is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libssl-dev openssl
  libjsoncpp-dev
  libtinyxml-dev
  libpng-dev libjpeg-dev zlib1g-dev
  libfltk1.3-dev
  uuid-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libgcrypt20-dev
  xvfb xauth x11-apps imagemagick xdotool fonts-wqy-zenhei
  python3 xxd libxml2-utils iproute2 procps
  chromium libnss3-tools
  liblnk-utils
  systemd
  uidmap
  dbus-daemon openssh-client
  clang libclang-rt-14-dev llvm lld
  valgrind
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "install-deps: need root or sudo to install: ${missing[*]}" >&2; exit 1; }
  sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
