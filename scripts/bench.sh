#!/usr/bin/env bash
# Builds the benchmarks (release build) and runs them:
#   scripts/bench.sh [echo|reply|week|graph|ui|startup|metrics|all]
# The echo and metrics benchmarks need root. The echo one builds its own
# network namespaces and compares Nelvo with the system's ping (Debian's
# iputils-ping, installed by deps.sh when missing); the metrics one runs the
# program headless against 127.0.0.1, over a raw ICMP socket.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/scripts/deps.sh"
which=${1:-all}
scripts/build.sh build-bench -DCMAKE_BUILD_TYPE=Release -DNELVO_TESTS=OFF
sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)
if [ "$which" = reply ] || [ "$which" = all ]; then
  build-bench/bench/reply/bench_reply
fi
if [ "$which" = week ] || [ "$which" = all ]; then
  # A simulated week through the real window, offscreen: several minutes.
  QT_QPA_PLATFORM=offscreen build-bench/bench/week/bench_week
fi
if [ "$which" = ui ] || [ "$which" = all ]; then
  # The window offscreen, 30 s to a dead host and 30 s to a live one.
  QT_QPA_PLATFORM=offscreen build-bench/bench/ui/bench_ui
fi
if [ "$which" = graph ] || [ "$which" = all ]; then
  build-bench/bench/graph/bench_graph
fi
if [ "$which" = startup ] || [ "$which" = all ]; then
  # The real program against a bare Qt window, on an Xvfb of its own.
  build-bench/bench/startup/bench_startup
fi
if [ "$which" = echo ] || [ "$which" = all ]; then
  (cd build-bench && "${sudo[@]}" ./bench/echo/bench_echo)
fi
if [ "$which" = metrics ] || [ "$which" = all ]; then
  # Two headless runs of a minute each against 127.0.0.1.
  (cd build-bench && "${sudo[@]}" ./bench/metrics/bench_metrics)
fi
