#!/bin/sh
# Starts the desktop program with no display of any kind and checks that it
# ends with status 1 and one line on stderr naming what is missing and
# pointing to velkin-cli; then with a stale X display named.
#   without-display.sh VELKIN FILE
velkin=$1
file=$2
failures=0
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

run() {
  status=0
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM HOME="$scratch" XDG_CONFIG_HOME="$scratch" \
    XDG_RUNTIME_DIR="$scratch" "$@" "$velkin" "$file" >"$scratch/out" 2>"$scratch/err" || status=$?
}

expect() {
  what=$1 want=$2
  if [ "$status" -ne 1 ]; then
    echo "$what: exit status $status, not 1"; failures=$((failures + 1))
  fi
  if [ "$(wc -l <"$scratch/err")" -ne 1 ] || ! grep -q "^velkin: no display to open a window on: $want.*; velkin-cli works without a display\$" "$scratch/err"; then
    echo "$what: stderr is not the one line:"; sed 's/^/  /' "$scratch/err"; failures=$((failures + 1))
  fi
  if [ -s "$scratch/out" ]; then
    echo "$what: stdout is not empty"; failures=$((failures + 1))
  fi
}

run
expect "no display" "DISPLAY is not set, WAYLAND_DISPLAY is not set"
run env DISPLAY=:65000
expect "stale X display" "the X display \":65000\" does not answer"
run env WAYLAND_DISPLAY=wayland-7
expect "no Wayland compositor" "DISPLAY is not set, the Wayland display \"wayland-7\" does not answer"
[ "$failures" -eq 0 ]
