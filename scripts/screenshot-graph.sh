#!/usr/bin/env bash
# Shows the graph window under Xvfb during a real run against 127.0.0.1 and
# saves a picture of it:
#   scripts/screenshot-graph.sh [build dir] [output.png] [seconds]
# The run takes `seconds` (default 60) at one request a second. As root it
# runs in a network namespace of its own, whose loopback goes down for a
# few seconds in the middle, so that the picture shows failures as well;
# otherwise it pings the machine's own loopback (and needs an ICMP socket).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
out=${2:-$root/build/graph.png}
seconds=${3:-60}
for tool in xvfb-run import xdotool; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/deps.sh --screenshot" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$build/bin/nelvo" "$work/nelvo"
printf '[Nelvo]\r\nhote=127.0.0.1\r\nfichier=nelvo.log\r\nIntervalle=1\r\nRTTmax=50\r\nTaille=16\r\n' >"$work/nelvo.ini"
out=$(realpath -m "$out")
outage=false
wrap=()
if [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null && command -v ip >/dev/null; then
  wrap=(unshare -n)
  outage=true
fi
xvfb-run -a -s "-screen 0 1280x800x24 -dpi 96" "${wrap[@]}" bash -c '
  set -eu
  work=$1 out=$2 seconds=$3 outage=$4
  [ "$outage" = true ] && ip link set lo up
  cd "$work"
  ./nelvo & pid=$!
  trap "kill $pid 2>/dev/null || true" EXIT
  for _ in $(seq 50); do main=$(xdotool search --name "^Nelvo" 2>/dev/null | head -1 || true); [ -n "$main" ] && break; sleep 0.2; done
  xdotool windowfocus --sync "$main"
  xdotool key --window "$main" Return    # Start
  sleep 1
  xdotool key --window "$main" ctrl+g    # the graph
  half=$((seconds / 2))
  sleep "$half"
  if [ "$outage" = true ]; then ip link set lo down; sleep 4; ip link set lo up; fi
  sleep $((seconds - half))
  graph=$(xdotool search --name "^Graphique des RTT" | head -1)
  import -window "$graph" "$out"
' _ "$work" "$out" "$seconds" "$outage"
echo "$out"
