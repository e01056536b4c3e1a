#!/bin/sh
# Takes a picture of the desktop program's main window with the two sample
# programs open and one entry selected, under a virtual X server.
#   tools/screenshot.sh [OUT.png]     (default: build/screenshot.png)
# Set BUILD_DIR to use another build tree than build/.
# The picture is the same on every machine: the sample is copied into a home
# of its own whose prefix holds only the stand-in system DLLs of make-sample
# --system, as in the README's session.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build}
out=${1:-$build/screenshot.png}
case $out in /*) ;; *) out=$PWD/$out ;; esac

cmake --build "$build" --target velkin-screenshot velkin_sample make-sample >/dev/null

# The paths in the picture are the same on every machine too: the sample
# and its home are at one place, made afresh.
scratch=${TMPDIR:-/tmp}/velkin-shot
rm -rf "$scratch"
mkdir -m 700 "$scratch"
trap 'rm -rf "$scratch"' EXIT INT TERM
home=$scratch
sample=$home/sample
mkdir -p "$sample" "$scratch/.config" "$scratch/.runtime"
chmod 700 "$scratch/.runtime"
cp "$build"/sample/* "$sample/"
"$build/tools/make-sample" --system "$home/.wine"
# A private configuration directory, so the picture does not depend on (or
# change) the user's recent files and search root.
env -u WINEPREFIX -u VELKIN_PATH -u WINEPATH HOME="$home" XDG_CONFIG_HOME="$scratch/.config" \
  XDG_RUNTIME_DIR="$scratch/.runtime" VELKIN_SYSROOT="$scratch/.sysroot" \
  xvfb-run -a -s "-screen 0 1024x768x24" \
  "$build/shell/velkin-screenshot" "$out" "$sample/demo64.exe" "$sample/demo.exe"
echo "wrote $out"
