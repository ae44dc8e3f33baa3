#!/usr/bin/env bash
# Shows the real window under Xvfb and saves a picture of the screen, to
# check by eye that no caption is clipped and that the layout holds.
#   scripts/screenshot.sh [build dir] [output.png] [client WxH]
# The program runs from a copy in a temporary folder so that no settings
# file is left beside the build. Pinging needs an ICMP socket: run as root,
# or after granting the copy cap_net_raw; without one the error box is what
# the picture shows.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
out=${2:-$root/build/screenshot.png}
size=${3:-538x444}
for tool in xvfb-run import; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/deps.sh --screenshot" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$build/bin/nelvo" "$work/nelvo"
out=$(realpath -m "$out")
xvfb-run -a -s "-screen 0 1280x800x24 -dpi 96" bash -c '
  "$1/nelvo" -geometry "$2+663+106" & pid=$!
  sleep 3
  import -window root "$3"
  kill "$pid"
' _ "$work" "$size" "$out"
echo "$out"
