#!/usr/bin/env bash
# Starts the real program where no display can be opened: no display named at all, and a named display that
# does not exist. Each start must end at once with exit code 1 and say that a display (or xvfb-run) is
# needed, never abort with Qt's advice to reinstall.
# Usage: no_display_test.sh <tavik-velmo> <work folder>
set -uo pipefail

program=$1
work=$2
rm -rf "$work"
mkdir -p "$work/home" "$work/runtime"
chmod 700 "$work/runtime"

failures=0
run_case() {
  local name=$1
  shift
  env -i PATH="$PATH" HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" TMPDIR="$work" LANG=C.UTF-8 \
    ${ASAN_OPTIONS:+ASAN_OPTIONS="$ASAN_OPTIONS"} ${LSAN_OPTIONS:+LSAN_OPTIONS="$LSAN_OPTIONS"} \
    "$@" timeout 60 "$program" >"$work/$name.out" 2>"$work/$name.err"
  local code=$?
  local problem=""
  if [ $code -ne 1 ]; then
    problem="exit code $code, expected 1"
  elif ! grep -q "needs a graphical display" "$work/$name.err" || ! grep -q "xvfb-run" "$work/$name.err"; then
    problem="the message does not say that a display or xvfb-run is needed"
  elif grep -qi "reinstall" "$work/$name.err"; then
    problem="Qt's advice to reinstall is still shown"
  fi
  if [ -n "$problem" ]; then
    echo "FAIL ($name): $problem" >&2
    echo "--- stderr ---" >&2
    cat "$work/$name.err" >&2
    failures=$((failures + 1))
  else
    echo "ok ($name)"
  fi
}

run_case no_display_named
run_case missing_display DISPLAY=:987
[ $failures -eq 0 ]
