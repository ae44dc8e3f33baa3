#!/usr/bin/env bash
# How soon the real window answers a window manager's ping while it pings a
# host that never answers, with the graph window open: under Xvfb, as root,
# in a network namespace of its own whose loopback ignores echo requests.
#   scripts/wm-ping.sh [build dir] [pings]
# Prints "wm_ping_median_ms <ms>" and "wm_ping_p95_ms <ms>".
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$root/build}")
pings=${2:-200}
[ "$(id -u)" -eq 0 ] || { echo "run as root: the silent host lives in a network namespace" >&2; exit 1; }
for tool in xvfb-run xdotool unshare sysctl; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/deps.sh" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$build/bin/nelvo" "$work/nelvo"
printf '[Nelvo]\r\nhote=127.0.0.1\r\nfichier=nelvo.log\r\nIntervalle=1\r\nRTTmax=50\r\nTaille=16\r\n' >"$work/nelvo.ini"
xvfb-run -a -s "-screen 0 1280x800x24 -dpi 96" unshare -n bash -c '
  set -eu
  work=$1 probe=$2 pings=$3
  ip link set lo up
  sysctl -qw net.ipv4.icmp_echo_ignore_all=1   # this namespace only: every request times out
  cd "$work"
  ./nelvo --start & pid=$!
  trap "kill $pid 2>/dev/null || true" EXIT
  for _ in $(seq 50); do main=$(xdotool search --onlyvisible --name "^Nelvo" 2>/dev/null | head -1 || true); [ -n "$main" ] && break; sleep 0.2; done
  sleep 2
  xdotool key --window "$main" ctrl+g    # the graph
  sleep 1
  "$probe" "$main" "$pings" 50
' _ "$work" "$build/tools/nelvo_wm_ping" "$pings"
