#!/usr/bin/env bash
# Builds the Debian package: package.sh [build-dir] (default build-package,
# configured for the program alone). Prints the package's path last.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-build-package}
case "$dir" in /*) ;; *) dir="$root/$dir" ;; esac
options=()
[ -f "$dir/CMakeCache.txt" ] || options=(-DNELVO_TESTS=OFF -DNELVO_BENCH=OFF)
"$root/scripts/build.sh" "$dir" -DCMAKE_INSTALL_PREFIX=/usr "${options[@]}"
rm -f "$dir"/nelvo_*.deb
(cd "$dir" && cpack -G DEB >/dev/null)
ls "$dir"/nelvo_*.deb
