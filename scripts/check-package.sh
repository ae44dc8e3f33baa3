#!/usr/bin/env bash
# Checks a built package: check-package.sh <nelvo_<version>_<arch>.deb>.
# Its name, its files, its control fields, its icons, metadata and
# maintainer script, the program it holds and its hardening, and lintian's verdict.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
deb=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "package: $*" >&2; failures=$((failures + 1)); }

version=$(sed -n 's/^project(Nelvo VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
arch=$(dpkg --print-architecture)
[ "$(basename "$deb")" = "nelvo_${version}_${arch}.deb" ] || fail "named $(basename "$deb"), not nelvo_${version}_${arch}.deb"

# Files: everything under /usr, and each of these.
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' > "$work/files"
grep -v '^/usr/' "$work/files" | grep -vx '/' && fail "files outside /usr"
expected=(/usr/bin/nelvo /usr/share/applications/nelvo.desktop
  /usr/share/icons/hicolor/scalable/apps/nelvo.svg
  /usr/share/metainfo/org.example.nelvo.metainfo.xml
  /usr/share/man/man1/nelvo.1.gz /usr/share/doc/nelvo/copyright /usr/share/doc/nelvo/changelog.gz)
sizes=(16 22 24 32 48 64 128 256)
for size in "${sizes[@]}"; do expected+=("/usr/share/icons/hicolor/${size}x${size}/apps/nelvo.png"); done
for file in "${expected[@]}"; do grep -qx "$file" "$work/files" || fail "missing $file"; done

# Control fields: shared libraries from the program, the rest named.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = nelvo ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
[ "$(field Section)" = net ] || fail "Section: $(field Section)"
depends=$(field Depends)
for package in libc6 libcap2 libqt6core6 libqt6dbus6 libqt6widgets6 fonts-dejavu-core qt6-translations-l10n libcap2-bin; do
  [[ ", $depends," == *", $package "* || ", $depends," == *", $package,"* ]] || fail "Depends lacks $package: $depends"
done

dpkg-deb -x "$deb" "$work/tree"
dpkg-deb -e "$deb" "$work/control"

for size in "${sizes[@]}"; do
  file -b "$work/tree/usr/share/icons/hicolor/${size}x${size}/apps/nelvo.png" | grep -q "PNG image data, $size x $size," \
    || fail "the ${size}x${size} icon is not a $size x $size PNG"
done
appstreamcli validate --no-net "$work/tree/usr/share/metainfo/org.example.nelvo.metainfo.xml" >/dev/null \
  || fail "appstreamcli rejects the metainfo file"
"$work/tree/usr/bin/nelvo" --version | grep -qx "nelvo $version" || fail "the packaged program does not run"

# The program holds cap_net_raw: every protection Debian checks for must be there
# (position-independent, stack protector, fortified calls, read-only relocations,
# immediate binding). Control-flow protection (CET) is not asked for: Debian
# 12's dpkg-buildflags does not give it, and its start files lack the marks.
if hardening-check --nocfprotection "$work/tree/usr/bin/nelvo" > "$work/hardening" 2>&1; then
  :
else
  cat "$work/hardening" >&2
  fail "hardening-check finds a protection missing from /usr/bin/nelvo"
fi

# postinst: grants the capability, and stays quiet and successful when the
# file system refuses it.
mkdir -p "$work/ok" "$work/refused"
printf '#!/bin/sh\necho "$@" > %s/ok/args\n' "$work" > "$work/ok/setcap"
printf '#!/bin/sh\necho "Failed to set capabilities on file" >&2\nexit 1\n' > "$work/refused/setcap"
chmod +x "$work/ok/setcap" "$work/refused/setcap"
PATH="$work/ok:$PATH" sh "$work/control/postinst" configure || fail "postinst fails"
[ "$(cat "$work/ok/args" 2>/dev/null)" = "cap_net_raw+p /usr/bin/nelvo" ] || fail "postinst does not grant cap_net_raw+p"
output=$(PATH="$work/refused:$PATH" sh "$work/control/postinst" configure 2>&1) || fail "postinst fails when setcap is refused"
[ -z "$output" ] || fail "postinst is not quiet when setcap is refused: $output"

# The probe's service: where systemd looks, and accepted by systemd-analyze
# without a word. The package is not installed, so the copy checked runs the
# unpacked program; the manual page is not looked up for the same reason.
unit=/usr/lib/systemd/system/nelvo@.service
if grep -qx "$unit" "$work/files"; then
  mkdir -p "$work/units"
  sed "s|^ExecStart=/usr/bin/nelvo |ExecStart=$work/tree/usr/bin/nelvo |" "$work/tree$unit" > "$work/units/nelvo@.service"
  grep -q "^ExecStart=$work/tree/usr/bin/nelvo --headless " "$work/units/nelvo@.service" || fail "the service does not start /usr/bin/nelvo --headless"
  verdict=$(systemd-analyze verify --man=no "$work/units/nelvo@.service" 2>&1) || fail "systemd-analyze rejects nelvo@.service: $verdict"
  [ -z "$verdict" ] || fail "systemd-analyze warns about nelvo@.service: $verdict"
else
  fail "missing $unit"
fi

lintian --fail-on error "$deb" > "$work/lintian" 2>&1 || { cat "$work/lintian" >&2; fail "lintian reports errors"; }

[ "$failures" -eq 0 ] || exit 1
echo "package: $(basename "$deb") checked ($(wc -l < "$work/files") entries, lintian: $(grep -c '^E:' "$work/lintian" || true) errors)"
