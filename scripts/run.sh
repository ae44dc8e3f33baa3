#!/usr/bin/env bash
# Builds Nelvo and starts it. Installs missing Debian packages first and, when
# this user can open no ICMP socket, grants the executable CAP_NET_RAW.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/scripts/deps.sh"
cmake -S "$root" -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target nelvo -j "$(nproc)"
exe="$root/build/bin/nelvo"

# Unprivileged ping sockets are open to a group range (Debian 12 closes them:
# "1 0"). Outside it, the raw socket needs CAP_NET_RAW, which Nelvo raises only
# around opening the socket and then drops.
in_ping_group() {
  read -r low high < /proc/sys/net/ipv4/ping_group_range || return 1
  for g in $(id -G); do
    [ "$g" -ge "$low" ] && [ "$g" -le "$high" ] && return 0
  done
  return 1
}
if [ "$(id -u)" -ne 0 ] && ! in_ping_group; then
  if command -v sudo >/dev/null && sudo setcap cap_net_raw+p "$exe"; then
    echo "Granted cap_net_raw+p to $exe."
  else
    echo "Nelvo needs ICMP rights: run 'sudo setcap cap_net_raw+p $exe' (or open ping sockets with sysctl net.ipv4.ping_group_range)." >&2
  fi
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: start Nelvo from a desktop session ($exe)." >&2
  exit 1
fi
exec "$exe"
