#!/usr/bin/env bash
# The real program's capabilities and file rights, with its real threads:
# an X server of our own (Qt's X connection starts its event queue thread),
# the copy run as root, as a user granted cap_net_raw, and with no ICMP
# socket possible. Checks every task in /proc/<pid>/task once the window is
# up, then closes the window as a window manager would and checks the files.
#   privileges.sh NELVO CLOSE_WINDOW
# Exit 77 (skipped) when not root or a tool is missing.
set -uo pipefail
nelvo=$1
close_window=$2

skip() { echo "SKIP: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "needs root: runs the program as root and as another user"
for tool in Xvfb xdotool setpriv setcap unshare findmnt mknod; do
  command -v "$tool" >/dev/null || skip "missing $tool (scripts/deps.sh installs it)"
done

user=65534   # nobody
group=65534
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Polls a condition against a deadline in seconds; false when it never held.
wait_for() {
  local seconds=$1; shift
  local end=$((SECONDS + seconds))
  until "$@"; do
    [ "$SECONDS" -ge "$end" ] && return 1
    sleep 0.1
  done
}

# File capabilities do nothing on a nosuid mount: the copies need a folder elsewhere.
work=
for base in "${TMPDIR:-/tmp}" /var/tmp "$(dirname "$(realpath "$nelvo")")"; do
  if [ -d "$base" ] && ! findmnt -no OPTIONS -T "$base" | tr ',' '\n' | grep -qx nosuid; then
    work=$(mktemp -d "$base/nelvo-privileges.XXXXXX") && break
  fi
done
[ -n "$work" ] || skip "no folder outside a nosuid mount for a copy with file capabilities"
chmod 755 "$work"

xvfb_pid=
nelvo_pid=
cleanup() {
  [ -n "$nelvo_pid" ] && kill "$nelvo_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -ac -nolisten tcp -screen 0 1280x800x24 -dpi 96 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
wait_for 20 test -s "$work/display" || { cat "$work/xvfb.log"; skip "Xvfb did not start"; }
export DISPLAY=":$(head -n1 "$work/display")"

# Starts the program (the command's last word) and waits for its window.
# Sets nelvo_pid and window.
start() {
  local log=$1; shift
  "$@" >"$log" 2>&1 &
  nelvo_pid=$!
  window=
  find_window() { window=$(xdotool search --onlyvisible --pid "$nelvo_pid" 2>/dev/null | head -n1); [ -n "$window" ]; }
  if ! wait_for 30 find_window; then
    fail "no window from: $* ($(cat "$log"))"
    kill "$nelvo_pid" 2>/dev/null
    nelvo_pid=
    return 1
  fi
}

has_thread() { grep -qx "$1" /proc/"$nelvo_pid"/task/*/comm 2>/dev/null; }

# Every task of the program must hold exactly the given sets, as 16 hex digits.
expect_capabilities() {
  local what=$1 inh=$2 prm=$3 eff=$4 amb=$5
  if ! wait_for 20 has_thread QXcbEventQueue; then
    fail "$what: no QXcbEventQueue thread, so the check would prove nothing"
    return
  fi
  local status comm line
  for status in /proc/"$nelvo_pid"/task/*/status; do
    comm=$(awk '/^Name:/ {print $2}' "$status")
    line=$(awk '/^Cap(Inh|Prm|Eff|Amb):/ {printf "%s=%s ", $1, $2}' "$status")
    if [ "$line" != "CapInh:=$inh CapPrm:=$prm CapEff:=$eff CapAmb:=$amb " ]; then
      fail "$what: task $comm holds $line"
    fi
  done
  echo "$what: $(ls /proc/"$nelvo_pid"/task | wc -l) tasks ($(cat /proc/"$nelvo_pid"/task/*/comm | tr '\n' ' ')) checked"
}

# Asks the window to close and waits for the program to end; its exit code.
close_and_wait() {
  local what=$1
  "$close_window" "$window" || fail "$what: could not send the close request"
  gone() { ! kill -0 "$nelvo_pid" 2>/dev/null; }
  if ! wait_for 20 gone; then
    fail "$what: still running 20 s after the close request"
    kill "$nelvo_pid"
  fi
  wait "$nelvo_pid"
  local code=$?
  nelvo_pid=
  [ "$code" -eq 0 ] || fail "$what: exit code $code"
}

owner_and_mode() { stat -c '%u:%g %a' "$1"; }

Zero=0000000000000000
RootFileRights=000000000000000f # CAP_CHOWN, CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER

# Root, beside files and folders of another user: reads them, writes them,
# closes normally, and leaves owners and modes as they were.
root_case() {
  local name=$1 ini_mode=$2 # ini_mode empty: no settings file yet
  local dir="$work/$name"
  mkdir -p "$dir/app" "$dir/logs" "$dir/home"
  cp "$nelvo" "$dir/app/nelvo"
  printf 'old line\r\n' >"$dir/logs/nelvo.log"
  chown -R "$user:$group" "$dir/app" "$dir/logs"
  chown root:root "$dir/app/nelvo"
  chmod 755 "$dir/app"
  chmod 700 "$dir/logs"
  chmod 600 "$dir/logs/nelvo.log"
  local ini="$dir/app/nelvo.ini"
  if [ -n "$ini_mode" ]; then
    printf '[Nelvo]\r\nhote=127.0.0.1\r\nfichier=%s\r\nIntervalle=1\r\nRTTmax=77\r\n' "$dir/logs/nelvo.log" >"$ini"
    chown "$user:$group" "$ini"
    chmod "$ini_mode" "$ini"
  fi
  local folder_before ini_before log_before
  folder_before=$(owner_and_mode "$dir/app")
  ini_before=$([ -n "$ini_mode" ] && owner_and_mode "$ini")
  log_before=$(owner_and_mode "$dir/logs/nelvo.log")

  start "$dir/out" env HOME="$dir/home" XDG_CONFIG_HOME="$dir/home/.config" "$dir/app/nelvo" || return
  expect_capabilities "root, $name" "$Zero" "$RootFileRights" "$RootFileRights" "$Zero"
  if [ -n "$ini_mode" ]; then
    # Log every reply (tick "Ecrire les résultats", untick "Uniquement en cas
    # de dépassement"), Lancer, then wait for a logged reply (the first one
    # never is).
    xdotool mousemove --window "$window" 14 424 click 1 mousemove --window "$window" 317 425 click 1 \
      mousemove --window "$window" 495 15 click 1
    logged() { [ "$(wc -l <"$dir/logs/nelvo.log")" -ge 2 ]; }
    wait_for 20 logged || fail "root, $name: nothing logged in the user's log folder"
  fi
  close_and_wait "root, $name"
  grep -q 'Impossible' "$dir/out" && fail "root, $name: $(cat "$dir/out")"
  [ "$(owner_and_mode "$dir/app")" = "$folder_before" ] || fail "root, $name: folder now $(owner_and_mode "$dir/app")"
  [ -f "$ini" ] || fail "root, $name: no settings file beside the program"
  [ -e "$dir/home/.config" ] && fail "root, $name: settings went to the user's configuration folder"
  if [ -n "$ini_mode" ]; then
    [ "$(owner_and_mode "$ini")" = "$ini_before" ] || fail "root, $name: settings file now $(owner_and_mode "$ini"), was $ini_before"
    grep -q 'RTTmax=77' "$ini" || fail "root, $name: the settings were not read: $(cat "$ini")"
    [ "$(owner_and_mode "$dir/logs/nelvo.log")" = "$log_before" ] || fail "root, $name: log now $(owner_and_mode "$dir/logs/nelvo.log")"
    grep -q 'old line' "$dir/logs/nelvo.log" || fail "root, $name: the log lost its old lines"
  fi
  [ -z "$(ls "$dir/app" | grep -v -x -e nelvo -e nelvo.ini)" ] || fail "root, $name: left behind $(ls "$dir/app")"
}

root_case "foreign-folder" ""
root_case "user-ini-644" 644
root_case "user-ini-600" 600

# Root never writes, on a user's word, a file that user could not write.
# A root-only file stands for /root/.bashrc or /etc/…: it must come out of
# every attack byte for byte and mode for mode as it was.
secret="$work/root-only/secret"
mkdir -p "$work/root-only"
chmod 700 "$work/root-only"
printf 'root only\n' >"$secret"
chmod 600 "$secret"
secret_state() { printf '%s %s' "$(owner_and_mode "$secret")" "$(sha256sum <"$secret")"; }
secret_before=$(secret_state)
expect_secret_untouched() {
  [ "$(secret_state)" = "$secret_before" ] || fail "$1: the root-only file changed: $(owner_and_mode "$secret") $(cat "$secret")"
}

# A copy of the program in a folder of the user's, with the user's settings file.
user_copy() {
  local dir=$1 settings=$2
  mkdir -p "$dir/app" "$dir/home"
  cp "$nelvo" "$dir/app/nelvo"
  printf '%s' "$settings" >"$dir/app/nelvo.ini"
  chown -R "$user:$group" "$dir/app"
  chown root:root "$dir/app/nelvo"
  chmod 644 "$dir/app/nelvo.ini"
}

visible_windows() { xdotool search --onlyvisible --pid "$nelvo_pid" 2>/dev/null | wc -l; }
error_box_up() { [ "$(visible_windows)" -ge 2 ]; }

# 1. The user swaps their settings file for a link to a root-only file while
# root's window is open: the close refuses, as for any file it may not
# replace, and goes through once the link is gone.
dir="$work/planted-link"
user_copy "$dir" $'[Nelvo]\r\nhote=$(touch /tmp/nelvo-owned)\r\nIntervalle=1\r\n'
if start "$dir/out" env HOME="$dir/home" XDG_CONFIG_HOME="$dir/home/.config" "$dir/app/nelvo"; then
  ln -sf "$secret" "$dir/app/nelvo.ini.new" && chown -h "$user:$group" "$dir/app/nelvo.ini.new"
  mv -T "$dir/app/nelvo.ini.new" "$dir/app/nelvo.ini"
  "$close_window" "$window" || fail "planted link: could not send the close request"
  wait_for 20 error_box_up || fail "planted link: the close was not refused"
  expect_secret_untouched "planted link"
  [ -L "$dir/app/nelvo.ini" ] || fail "planted link: the link was replaced"
  rm "$dir/app/nelvo.ini"
  box=$(xdotool search --onlyvisible --pid "$nelvo_pid" 2>/dev/null | grep -vx "$window" | head -n1)
  [ -n "$box" ] && "$close_window" "$box"
  no_error_box() { ! error_box_up; }
  wait_for 20 no_error_box || fail "planted link: the error box stays"
  close_and_wait "planted link, link removed"
  grep -q 'Impossible' "$dir/out" && fail "planted link: $(cat "$dir/out")"
  [ "$(stat -c %u "$dir/app/nelvo.ini" 2>/dev/null)" = "$user" ] || fail "planted link: the new settings file is not the user's"
  expect_secret_untouched "planted link"
fi

# 2. The user's settings name a root-only file as the log. The root run next
# to it, on the user's own log, proves that failures are being logged.
# Both ping 192.0.2.1 from an empty network namespace: every request fails
# at once.
dir="$work/foreign-log"
user_copy "$dir" "$(printf '[Nelvo]\r\nhote=192.0.2.1\r\nfichier=%s\r\nIntervalle=1\r\n' "$secret")"
control="$work/own-log"
user_copy "$control" "$(printf '[Nelvo]\r\nhote=192.0.2.1\r\nfichier=%s\r\nIntervalle=1\r\n' "$control/app/nelvo.log")"
printf 'ancienne ligne\r\n' >"$control/app/nelvo.log"
chown "$user:$group" "$control/app/nelvo.log"
chmod 600 "$control/app/nelvo.log"
if start "$dir/out" unshare --net env HOME="$dir/home" "$dir/app/nelvo" --start; then
  attacked_pid=$nelvo_pid
  attacked_window=$window
  if start "$control/out" unshare --net env HOME="$control/home" "$control/app/nelvo" --start; then
    logged_thrice() { [ "$(wc -l <"$control/app/nelvo.log")" -ge 4 ]; }
    wait_for 30 logged_thrice || fail "foreign log: root logged nothing to the user's own log ($(cat "$control/out"))"
    [ "$(owner_and_mode "$control/app/nelvo.log")" = "$user:$group 600" ] || fail "foreign log: the user's own log is now $(owner_and_mode "$control/app/nelvo.log")"
    close_and_wait "foreign log, control run"
  fi
  expect_secret_untouched "foreign log"
  nelvo_pid=$attacked_pid
  window=$attacked_window
  close_and_wait "foreign log"
  expect_secret_untouched "foreign log"
fi

# 3. The installed program, run by root, then by a user: each keeps the
# settings in their own configuration folder, nothing lands beside the
# program, and the user's window closes. The copy goes into /usr/local/bin
# in a mount namespace of its own, so the machine's folder is left alone.
dir="$work/installed"
mkdir -p "$dir/bin" "$dir/root-home" "$dir/user-home"
cp "$nelvo" "$dir/bin/nelvo"
chmod 755 "$dir/bin" "$dir/bin/nelvo"
chown "$user:$group" "$dir/user-home"
installed=(unshare --mount sh -c 'mount --make-rprivate / && mount --bind "$0" /usr/local/bin && exec "$@"' "$dir/bin")
if start "$dir/out-root" "${installed[@]}" env HOME="$dir/root-home" XDG_CONFIG_HOME= /usr/local/bin/nelvo; then
  close_and_wait "installed, root"
  [ -e "$dir/bin/nelvo.ini" ] && fail "installed, root: settings written beside the program"
  [ -f "$dir/root-home/.config/nelvo/nelvo.ini" ] || fail "installed, root: no settings in root's configuration folder"
fi
as_user=(setpriv --reuid="$user" --regid="$group" --clear-groups --inh-caps=-all --
         env HOME="$dir/user-home" XDG_CONFIG_HOME= ASAN_OPTIONS=detect_leaks=0)
# Ping sockets open to the user in a network namespace of its own, so that the
# window starts without an error.
open_ping=(unshare --net sh -c 'echo "0 2147483647" >/proc/sys/net/ipv4/ping_group_range && exec "$@"' sh)
if start "$dir/out-user" "${installed[@]}" "${open_ping[@]}" "${as_user[@]}" /usr/local/bin/nelvo; then
  close_and_wait "installed, user"
  grep -q 'Impossible' "$dir/out-user" && fail "installed, user: $(cat "$dir/out-user")"
  [ -e "$dir/bin/nelvo.ini" ] && fail "installed, user: settings written beside the program"
  [ "$(stat -c %u "$dir/user-home/.config/nelvo/nelvo.ini" 2>/dev/null)" = "$user" ] \
    || fail "installed, user: no settings of the user's in their configuration folder"
fi

# 4. Exports from the graph window to a FIFO and to a device node, after
# "Oui" in the file dialog's "replace?": refused at once with a message, and
# left as they were (a FIFO that an export opened would hold the program).
windows_named() { xdotool search --all --onlyvisible --pid "$nelvo_pid" --name "$1" 2>/dev/null; }
export_to() {
  local what=$1 path=$2 back=(shift+Tab)
  [ "$what" = png ] && back=(shift+Tab shift+Tab)
  xdotool windowfocus --sync "$graph" mousemove --window "$graph" 430 250 click 1
  xdotool key "${back[@]}" space
  dialog_up() { dialog=$(windows_named '^Exporter l' | head -n1); [ -n "$dialog" ]; }
  wait_for 20 dialog_up || { fail "export $what to $path: no file dialog"; return; }
  xdotool windowfocus --sync "$dialog" type --delay 20 "$path"
  xdotool key Return
  confirm_up() { confirm=$(windows_named '^Exporter l' | grep -vx "$dialog" | head -n1); [ -n "$confirm" ]; }
  wait_for 20 confirm_up || { fail "export $what to $path: the dialog did not ask to replace"; return; }
  xdotool windowfocus --sync "$confirm" key alt+o
  error_up() { box=$(windows_named '^Graphique des RTT$' | grep -vx "$graph" | head -n1); [ -n "$box" ]; }
  wait_for 20 error_up || { fail "export $what to $path: no refusal"; return; }
  "$close_window" "$box"
  box_gone() { ! error_up; }
  wait_for 20 box_gone || fail "export $what to $path: the message stays"
}
dir="$work/exports"
mkdir -p "$dir/home"
cp "$nelvo" "$dir/nelvo"
mkfifo "$dir/tube"
mknod "$dir/null" c 1 3
if start "$dir/out" env HOME="$dir/home" "$dir/nelvo"; then
  xdotool windowfocus --sync "$window" key ctrl+g
  graph_up() { graph=$(windows_named '^Graphique des RTT$' | head -n1); [ -n "$graph" ]; }
  if wait_for 20 graph_up; then
    for what in csv png; do
      export_to "$what" "$dir/tube"
      export_to "$what" "$dir/null"
    done
  else
    fail "exports: no graph window after Ctrl+G"
  fi
  [ -p "$dir/tube" ] || fail "exports: the FIFO is now $(stat -c %F "$dir/tube")"
  [ -c "$dir/null" ] || fail "exports: the device node is now $(stat -c %F "$dir/null")"
  close_and_wait "exports"
  [ -z "$(ls -A "$dir" | grep -v -x -e nelvo -e nelvo.ini -e tube -e null -e out -e home)" ] \
    || fail "exports: left behind $(ls -A "$dir")"
fi

# A user running a copy granted cap_net_raw, where ping sockets are closed (a
# fresh network namespace keeps ping_group_range at "1 0"): it opens a raw
# socket and keeps nothing.
dir="$work/user"
mkdir -p "$dir/home"
cp "$nelvo" "$dir/nelvo"
chown -R "$user:$group" "$dir"
chown root:root "$dir/nelvo"
setcap cap_net_raw+p "$dir/nelvo" # after chown, which clears file capabilities
# A program with file capabilities cannot be traced, which a sanitizer
# build's leak check at exit needs: that check is off for this run.
as_user=(unshare --net setpriv --reuid="$user" --regid="$group" --clear-groups --inh-caps=-all --
         env HOME="$dir/home" XDG_CONFIG_HOME="$dir/home/.config" ASAN_OPTIONS=detect_leaks=0)
if start "$dir/out" "${as_user[@]}" "$dir/nelvo"; then
  expect_capabilities "user with cap_net_raw+p" "$Zero" "$Zero" "$Zero" "$Zero"
  grep -q 'cannot open an ICMP socket' "$dir/out" && fail "user with cap_net_raw+p: no socket: $(cat "$dir/out")"
  close_and_wait "user with cap_net_raw+p"
fi

# A user whose copy was granted a capability, but not the one a raw socket
# needs, where ping sockets are closed: no ICMP socket, and the capability
# goes all the same.
dir="$work/user-no-socket"
mkdir -p "$dir/home"
cp "$nelvo" "$dir/nelvo"
chown -R "$user:$group" "$dir"
chown root:root "$dir/nelvo"
setcap cap_chown+p "$dir/nelvo"
as_user=(unshare --net setpriv --reuid="$user" --regid="$group" --clear-groups --inh-caps=-all --
         env HOME="$dir/home" XDG_CONFIG_HOME="$dir/home/.config" ASAN_OPTIONS=detect_leaks=0)
if start "$dir/out" "${as_user[@]}" "$dir/nelvo"; then
  expect_capabilities "user, no ICMP socket" "$Zero" "$Zero" "$Zero" "$Zero"
  grep -q 'cannot open an ICMP socket' "$dir/out" || fail "user, no ICMP socket: the reason is missing: $(cat "$dir/out")"
  close_and_wait "user, no ICMP socket (error box)"
fi

# Root without CAP_NET_RAW where ping sockets are closed: no ICMP socket at
# all, the error box is up, and the drop has still happened.
dir="$work/no-socket"
mkdir -p "$dir/home"
cp "$nelvo" "$dir/nelvo"
no_raw=(unshare --net setpriv --bounding-set=-net_raw --inh-caps=-net_raw --
        env HOME="$dir/home" XDG_CONFIG_HOME="$dir/home/.config")
if start "$dir/out" "${no_raw[@]}" "$dir/nelvo"; then
  expect_capabilities "no ICMP socket" "$Zero" "$RootFileRights" "$RootFileRights" "$Zero"
  grep -q 'cannot open an ICMP socket' "$dir/out" || fail "no ICMP socket: the reason is missing: $(cat "$dir/out")"
  close_and_wait "no ICMP socket (error box)"
fi

[ "$failures" -eq 0 ] && echo "all checks passed"
exit $((failures > 0))
