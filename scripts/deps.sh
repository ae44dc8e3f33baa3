#!/usr/bin/env bash
# Installs the Debian 12 packages that Nelvo needs to build, test and run,
# skipping those already present. Uses sudo when not run as root.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config git
  qt6-base-dev libcap-dev libcap2-bin
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  iproute2 iputils-ping
  fonts-dejavu-core
  xvfb xdotool libx11-dev util-linux
  dbus-daemon
  librsvg2-bin dpkg-dev file lintian appstream devscripts
  qt6-translations-l10n
  prometheus-cpp-dev libcivetweb-dev
  prometheus curl systemd
)
if [ "${1:-}" = "--screenshot" ]; then
  packages+=(xvfb xauth imagemagick xdotool)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing missing packages: ${missing[*]}"
sudo=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "Run as root or install sudo: apt-get install ${missing[*]}" >&2; exit 1; }
  sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
