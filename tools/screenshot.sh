#!/bin/sh
# Takes a picture of the desktop program's main window with two sample
# documents open and one entry selected, under a virtual X server.
#   tools/screenshot.sh [OUT.png]     (default: build/screenshot.png)
# Set BUILD_DIR to use another build tree than build/.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build}
out=${1:-$build/screenshot.png}

cmake --build "$build" --target velkin-screenshot velkin_sample >/dev/null

# A private configuration directory, so the picture does not depend on (or
# change) the user's recent files and search root.
config=$(mktemp -d)
trap 'rm -rf "$config"' EXIT INT TERM
XDG_CONFIG_HOME=$config xvfb-run -a -s "-screen 0 1024x768x24" \
  "$build/shell/velkin-screenshot" "$out" "$build/sample/demo.exe" "$build/sample/demo64.exe"
echo "wrote $out"
