#!/usr/bin/env bash
# Builds Nelvo and runs every test: the normal build, then the same tests
# under AddressSanitizer and UndefinedBehaviorSanitizer, then a short run of
# each fuzz target, then the Debian package is built and checked. Network
# tests need root (they build their own network namespaces); as another user
# they skip with a message.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/scripts/deps.sh"
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

# ctest's own summary, "N tests failed out of M", as "passed failed".
counts() { sed -n 's/.*tests passed, \([0-9]*\) tests failed out of \([0-9]*\).*/\2 \1/p' "$1" | awk '{print $1-$2, $2}'; }

echo "== build"
scripts/build.sh build
echo "== tests"
(cd build && ctest --output-on-failure -j 2 --timeout 600) | tee "$logs/tests.log"

echo "== sanitizer build"
scripts/build.sh build-asan -DNELVO_SANITIZE=ON -DNELVO_BENCH=OFF
echo "== sanitizer tests"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
   LSAN_OPTIONS="suppressions=$root/tests/lsan.supp" \
   ctest --output-on-failure -j 2 --timeout 900) | tee "$logs/asan.log"

echo "== fuzz build and smoke run"
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DNELVO_FUZZ=ON -DNELVO_TESTS=OFF -DNELVO_BENCH=OFF >/dev/null
cmake --build build-fuzz --target fuzz_reply fuzz_profile -j "$(nproc)"
for name in reply profile; do
  corpus="$logs/corpus-$name"
  mkdir -p "$corpus"
  seeds=()
  [ -d "fuzz/$name/seeds" ] && seeds=("fuzz/$name/seeds")
  if ! "build-fuzz/fuzz/$name/fuzz_$name" -max_total_time=20 -artifact_prefix="$logs/" "$corpus" "${seeds[@]}" > "$logs/fuzz-$name.log" 2>&1; then
    tail -n 40 "$logs/fuzz-$name.log"
    echo "fuzz_$name found a fault" >&2
    exit 1
  fi
  echo "fuzz_$name: $(grep -E '^Done' "$logs/fuzz-$name.log")"
done

echo "== package"
scripts/check-package.sh "$(scripts/package.sh build | tail -n 1)"

read -r p1 f1 < <(counts "$logs/tests.log")
read -r p2 f2 < <(counts "$logs/asan.log")
echo "Tests: $p1 passed in the normal build, $p2 under the sanitizers."
echo "$((p1 + p2)) passed, $((f1 + f2)) failed"
