#!/usr/bin/env bash
# Builds Nelvo and runs every test: the normal build, then the same tests
# under AddressSanitizer and UndefinedBehaviorSanitizer, then a short run of
# each fuzz target. Network tests need root (they build their own network
# namespaces); as another user they skip with a message.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/scripts/deps.sh"

echo "== build"
scripts/build.sh build
echo "== tests"
(cd build && ctest --output-on-failure -j 2 --timeout 600)

echo "== sanitizer build"
scripts/build.sh build-asan -DNELVO_SANITIZE=ON -DNELVO_BENCH=OFF
echo "== sanitizer tests"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
   ctest --output-on-failure -j 2 --timeout 900)

echo "== fuzz build and smoke run"
scripts/build.sh build-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DNELVO_FUZZ=ON -DNELVO_TESTS=OFF -DNELVO_BENCH=OFF
for target in build-fuzz/fuzz/*/fuzz_*; do
  [ -x "$target" ] || continue
  echo "-- $target"
  "$target" -max_total_time=20 -print_final_stats=0 2>&1 | tail -n 1
done
echo "All tests passed."
