#!/usr/bin/env bash
# Starts the real program under Xvfb, with a home and a session bus of its own (no notification service, no
# tray, as on a bare desktop): its window must open and paint, a second start must hand its link to the first
# and end, and a termination request must end the first cleanly.
# Usage: xvfb_start_test.sh <tavik-velmo> <work folder>
set -euo pipefail

program=$1
work=$2
if [ -z "${INSIDE_XVFB:-}" ]; then
  rm -rf "$work"
  mkdir -p "$work/home" "$work/runtime"
  chmod 700 "$work/runtime"
  # The temporary folder is a short one of this run's own: in a checkout at a long path the socket path in
  # the runtime folder passes the socket address limit, and the program then listens in the temporary folder.
  tmp=$(mktemp -d /tmp/tavik-xvfb.XXXXXX)
  # The server picks a free display itself and writes its number once clients may connect: no guessed
  # number that another test's server can take first, and no fixed wait that a slow first start outlasts.
  coproc XVFB { exec Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp 2>"$work/xvfb.log"; }
  xvfb=$XVFB_PID
  trap 'kill "$xvfb" 2>/dev/null || true; rm -rf "$tmp"' EXIT
  number=""
  read -r -t 60 number <&"${XVFB[0]}" || true
  if [ -z "$number" ]; then
    echo "FAIL: Xvfb did not come up" >&2
    cat "$work/xvfb.log" >&2 || true
    exit 1
  fi
  set +e
  env -i PATH="$PATH" HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" DISPLAY=":$number" \
    XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" \
    XDG_CACHE_HOME="$work/home/.cache" TMPDIR="$tmp" LANG=C.UTF-8 INSIDE_XVFB=1 \
    ${ASAN_OPTIONS:+ASAN_OPTIONS="$ASAN_OPTIONS"} ${LSAN_OPTIONS:+LSAN_OPTIONS="$LSAN_OPTIONS"} \
    dbus-run-session -- "$0" "$program" "$work"
  exit $?
fi

fail() {
  echo "FAIL: $*" >&2
  echo "--- program output ---" >&2
  cat "$work/first.log" >&2 || true
  exit 1
}

# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
  local seconds=$1
  shift
  for _ in $(seq $((seconds * 10))); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  return 1
}

main_window() { xwininfo -root -tree | grep '("tavik-velmo" "Tavik Velmo")' | awk '{print $1}'; }
window_count() { xwininfo -root -tree | grep -c '("tavik-velmo" "Tavik Velmo")' || true; }
viewable() { local id; id=$(main_window | head -n1); [ -n "$id" ] && xwininfo -id "$id" | grep -q IsViewable; }

export QT_LOGGING_RULES="tavik.runner.links.debug=true"
"$program" >"$work/first.log" 2>&1 &
first=$!
trap 'kill -KILL $first 2>/dev/null || true' EXIT

# The socket lies in the runtime folder unless its path passes the 108 bytes of a socket address.
socket="$work/runtime/tavik-velmo.socket"
if [ "$(printf '%s' "$socket" | wc -c)" -ge 108 ]; then
  socket="$TMPDIR/tavik-velmo-$(id -u)/tavik-velmo.socket"
fi
wait_for 60 viewable || fail "the window \"Tavik Velmo\" did not open"
[ -S "$socket" ] || fail "no single-instance socket at $socket"
[ "$(stat -c %a "$(dirname "$socket")")" = 700 ] || fail "the socket's folder is not owner-only"
[ "$(stat -c %a "$socket")" = 700 ] || [ "$(stat -c %a "$socket")" = 600 ] \
  || fail "the single-instance socket is not owner-only"

# The window is painted: a screenshot of the screen shows it, not the black root window.
sleep 1
import -window root "$work/screenshot.png" || fail "no screenshot"
geometry=$(xwininfo -id "$(main_window | head -n1)" | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF} END{print x, y}')
read -r wx wy <<<"$geometry"
pixel=$(convert "$work/screenshot.png" -crop "1x1+$((wx + 40))+$((wy + 40))" -format '%[hex:p{0,0}]' info:)
[ -n "$pixel" ] && [ "$pixel" != "000000" ] || fail "the window area of the screenshot is black ($pixel)"

# A second start hands its link over and ends at once without a window of its own.
link='tavik-velmo://action/contact?username=a'
timeout 20 "$program" "$link" >"$work/second.log" 2>&1 || fail "the second start ended with $? ($(cat "$work/second.log"))"
kill -0 $first 2>/dev/null || fail "the first start ended"
[ "$(window_count)" = 1 ] || fail "the second start opened a window"
digest=$(printf '%s' "$link" | sha256sum | awk '{print $1}')
wait_for 10 grep -Eq "incoming link (delivered|kept) sha256=$digest" "$work/first.log" \
  || fail "the forwarded link did not reach the incoming-link service"

# The quit path: a termination request ends the program through its window, with exit code 0.
kill -TERM $first
for _ in $(seq 300); do
  kill -0 $first 2>/dev/null || break
  sleep 0.1
done
kill -0 $first 2>/dev/null && fail "the program did not end after the termination request"
set +e
wait $first
code=$?
set -e
trap - EXIT
[ $code -eq 0 ] || fail "the program ended with exit code $code"
echo "ok: window opened and painted, link forwarded, clean exit (screenshot: $work/screenshot.png)"
