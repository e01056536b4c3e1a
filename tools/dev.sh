#!/usr/bin/env bash
# Sets up a Debian 12 machine for VELKIN, builds it, and runs it, its tests
# or its package build.
#   tools/dev.sh run       install what is missing, build, run the program on the bundled sample
#   tools/dev.sh test      install what is missing, build, run every test
#   tools/dev.sh package   install what is missing, build build-deb/package/velkin_<version>_<arch>.deb
#   tools/dev.sh packages  print the Debian packages the build and the tests need
# --no-install (before or after the verb) skips the package step, for other
# distributions or a machine set up by hand.
# Package, configure, build and test output goes to build/dev.log; each step
# prints one line. VELKIN_BUILD_DIR chooses another build directory.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${VELKIN_BUILD_DIR:-$here/build}
jobs=$(nproc 2>/dev/null || echo 2)

# What the build and the tests need. Also in the README.
packages=(cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev
          nlohmann-json3-dev llvm-dev qt6-base-dev libxkbcommon-dev qt6-wayland x11-utils poppler-utils
          xvfb xauth desktop-file-utils appstream zsh fish)
# What the package build needs beside them.
package_tools=(dpkg-dev file lintian)

verb=""
install=1
for arg in "$@"; do
  case $arg in
    --no-install) install=0 ;;
    run | test | package | packages) verb=$arg ;;
    *)
      echo "usage: $0 [--no-install] run|test|package|packages" >&2
      exit 64
      ;;
  esac
done
verb=${verb:-run}

mkdir -p "$build"
log=$build/dev.log
: >"$log"

# Runs a step with its output in the log; prints one line, and on failure
# the end of the log.
step() {
  local what=$1
  shift
  printf '%s ... ' "$what"
  if "$@" >>"$log" 2>&1; then
    echo "done"
  else
    echo "failed (the whole output is in $log):"
    tail -n 30 "$log" | sed 's/^/  /'
    exit 1
  fi
}

install_missing() {
  [ "$install" -eq 1 ] || return 0
  local wanted=("${packages[@]}" "$@") missing=() p
  if ! command -v dpkg-query >/dev/null || ! command -v apt-get >/dev/null; then
    echo "No apt here. Install the equivalents of: ${wanted[*]}"
    echo "then run: $0 --no-install $verb"
    exit 1
  fi
  for p in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -eq 0 ]; then
    echo "Packages ... all ${#wanted[@]} installed"
    return 0
  fi
  local as_root=(env DEBIAN_FRONTEND=noninteractive)
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null; then
      echo "Missing packages: ${missing[*]}"
      echo "Neither root nor sudo: run this as root, then run $0 again:"
      echo "  apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends ${missing[*]}"
      exit 1
    fi
    # sudo resets the environment, so the variable goes on its command line.
    as_root=(sudo DEBIAN_FRONTEND=noninteractive)
  fi
  step "Updating the package lists" "${as_root[@]}" apt-get update -q
  step "Installing ${missing[*]}" \
    "${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
}

configure_and_build() {
  local dir=$1
  shift
  step "Configuring in $dir" cmake -S "$here" -B "$dir" "$@"
  step "Building" cmake --build "$dir" -j"$jobs"
}

# Whether a window can be opened: the Wayland socket is there, or the X
# server answers. Sets QT_QPA_PLATFORM to the one found.
display_platform() {
  local runtime=${XDG_RUNTIME_DIR:-/run/user/$(id -u)}
  if [ -n "${WAYLAND_DISPLAY:-}" ]; then
    local socket=$WAYLAND_DISPLAY
    [[ $socket == /* ]] || socket=$runtime/$socket
    if [ -S "$socket" ]; then
      echo wayland
      return 0
    fi
  fi
  if [ -n "${DISPLAY:-}" ] && command -v xdpyinfo >/dev/null &&
     timeout 5 xdpyinfo >/dev/null 2>&1; then
    echo xcb
    return 0
  fi
  return 1
}

case $verb in
  packages)
    echo "${packages[*]}"
    echo "for the package build also: ${package_tools[*]}"
    ;;
  run)
    install_missing
    configure_and_build "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
    sample="$build/sample/demo.exe"
    if [ -x "$build/shell/velkin" ] && platform=$(display_platform); then
      echo "Starting velkin on the sample ($platform display)"
      status=0
      QT_QPA_PLATFORM=$platform "$build/shell/velkin" "$sample" || status=$?
      # A window that was shown and closed ends with 0; a display that
      # answered the probe but not Qt ends the program at once.
      [ "$status" -eq 0 ] && exit 0
      echo "velkin could not open a window (exit status $status): the sample, shown by velkin-cli:"
    else
      echo "No display can be opened: the sample, shown by velkin-cli:"
    fi
    status=0
    "$build/cli/velkin-cli" list "$sample" || status=$?
    if [ "$status" -eq 1 ]; then
      echo "(USER32, KERNEL32 and VCRUNTIME140 are Windows' own DLLs, found once a compatibility-layer prefix exists, made with 'wineboot -i'; MISSING.dll is missing on purpose.)"
    fi
    ;;
  test)
    install_missing
    configure_and_build "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
    printf 'Testing ... '
    if (cd "$build" && ctest --output-on-failure -j"$jobs") >>"$log" 2>&1; then
      grep -E '% tests passed' "$log" | tail -n 1
    else
      echo "failed (the whole output is in $log):"
      sed -n '/% tests passed/,$p' "$log" | sed 's/^/  /'
      exit 1
    fi
    ;;
  package)
    install_missing "${package_tools[@]}"
    # The hardening flags Debian builds its own packages with.
    export DEB_BUILD_MAINT_OPTIONS=hardening=+all
    cflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
    configure_and_build "$here/build-deb" -DCMAKE_BUILD_TYPE=Release -DVELKIN_BUILD_TESTS=OFF \
      "-DCMAKE_CXX_FLAGS=$cflags" "-DCMAKE_EXE_LINKER_FLAGS=$(dpkg-buildflags --get LDFLAGS)"
    step "Packing" bash -c 'cd "$1" && rm -rf package && cpack -G DEB' bash "$here/build-deb"
    deb=$(ls "$here"/build-deb/package/velkin_*.deb)
    echo "Package: $deb"
    if command -v lintian >/dev/null; then
      report=$(lintian "$deb" 2>/dev/null || true)
      echo "lintian: ${report:-no errors, no warnings}"
    fi
    ;;
esac
