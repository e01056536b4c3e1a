#!/usr/bin/env bash
# Sets up a Debian 12 machine for VELKIN, builds it, and runs it, its tests
# or its package build.
usage() {
  cat <<EOF
usage: tools/dev.sh [--no-install] [run|test|package|packages]
  run       install what is missing, build the programs and the sample,
            and open the sample in the desktop program (velkin-cli
            without a display); the default
  test      install what is missing, build everything, run every test
  package   install what is missing, build
            build-deb/package/velkin_<version>_<arch>.deb and run lintian
  packages  print the Debian packages the build and the tests need
  --no-install  skip the package step (another distribution, or a machine
                set up by hand)
Each step prints one line; the whole output of a verb goes to
build/dev-VERB.log. VELKIN_BUILD_DIR chooses another build directory,
VELKIN_JOBS the number of compiler and test jobs (default: every processor).
EOF
}
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${VELKIN_BUILD_DIR:-$here/build}
jobs=${VELKIN_JOBS:-$(nproc 2>/dev/null || echo 2)}

# What the build and the tests need. Also in the README.
packages=(cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev
          nlohmann-json3-dev libexpat1-dev llvm-dev qt6-base-dev libxkbcommon-dev qt6-wayland poppler-utils
          xvfb xauth desktop-file-utils appstream groff-base zsh fish)
# What the package build needs beside them.
package_tools=(dpkg-dev file lintian)

verb=""
install=1
for arg in "$@"; do
  case $arg in
    --no-install) install=0 ;;
    -h | --help)
      usage
      exit 0
      ;;
    run | test | package | packages) verb=$arg ;;
    *)
      usage >&2
      exit 64
      ;;
  esac
done
verb=${verb:-run}
# The command to run again once the packages are there.
again="tools/dev.sh $verb"

mkdir -p "$build"
log=$build/dev-$verb.log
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
    failed
  fi
}

failed() {
  echo "failed (the whole output is in $log):"
  tail -n 30 "$log" | sed 's/^/  /'
  exit 1
}

# The packages are missing and cannot be installed from here: says what an
# administrator runs, and what to run after.
hand_over() {
  echo "$1 Have this run as root:"
  echo "  apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends ${missing[*]}"
  echo "then run: $again"
  exit 1
}

missing=()
install_missing() {
  [ "$install" -eq 1 ] || return 0
  local wanted=("${packages[@]}" "$@") p
  if ! command -v dpkg-query >/dev/null || ! command -v apt-get >/dev/null; then
    echo "No apt here. Install the equivalents of: ${wanted[*]}"
    echo "then run: tools/dev.sh --no-install $verb"
    exit 1
  fi
  for p in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -eq 0 ]; then
    echo "Packages ... all ${#wanted[@]} installed"
    return 0
  fi
  echo "Missing packages: ${missing[*]}"
  local as_root=(env DEBIAN_FRONTEND=noninteractive)
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || hand_over "Neither root nor sudo here."
    # Asks for the password once, here, where its prompt can be seen; a
    # user sudo does not let run apt-get gets the line to hand over.
    sudo -v || hand_over "sudo refused."
    sudo -n -l apt-get >/dev/null 2>&1 || hand_over "sudo does not let $(id -un) run apt-get."
    # sudo resets the environment, so the variable goes on its command line.
    as_root=(sudo -n DEBIAN_FRONTEND=noninteractive)
  fi
  step "Updating the package lists" "${as_root[@]}" apt-get update -q
  step "Installing ${#missing[@]} packages" \
    "${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# Builds the given targets (all without any), the output in the log. On a
# terminal the build's own counter ("[ 42%]", or ninja's "[12/345]") is
# shown on the one line as it moves.
build_targets() {
  local dir=$1
  shift
  local targets=()
  [ $# -eq 0 ] || targets=(--target "$@")
  printf 'Building (the log: %s) ... ' "$log"
  local status=0
  if [ -t 1 ]; then
    local last=""
    cmake --build "$dir" -j"$jobs" "${targets[@]}" 2>&1 | tee -a "$log" | {
      while IFS= read -r line; do
        if [[ $line =~ ^\[\ *([0-9]+%)\] ]] || [[ $line =~ ^\[([0-9]+/[0-9]+)\] ]]; then
          if [ "${BASH_REMATCH[1]}" != "$last" ]; then
            last=${BASH_REMATCH[1]}
            printf '\rBuilding (the log: %s) ... %s ' "$log" "$last"
          fi
        fi
      done
    } || status=$?
    printf '\rBuilding (the log: %s) ... ' "$log"
  else
    cmake --build "$dir" -j"$jobs" "${targets[@]}" >>"$log" 2>&1 || status=$?
  fi
  # pipefail: the status is cmake's when it failed.
  [ "$status" -eq 0 ] || failed
  echo "done     "
}

configure() {
  local dir=$1
  shift
  step "Configuring in $dir" cmake -S "$here" -B "$dir" "$@"
}

# The sample program for this machine: the 64-bit one where the machine is
# 64-bit, as the compatibility layer is first installed there.
sample_program() {
  case $(uname -m) in
    x86_64 | amd64) echo demo64.exe ;;
    *) echo demo.exe ;;
  esac
}

case $verb in
  packages)
    echo "${packages[*]}"
    echo "for the package build also: ${package_tools[*]}"
    ;;
  run)
    install_missing
    configure "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
    # Only what run runs: the programs and the sample, not the tests.
    targets=(velkin-cli velkin_sample)
    # (The list is read whole: grep -q would end the pipe early, and
    # pipefail would take cmake's broken pipe for a failure.)
    known=$(cmake --build "$build" --target help 2>/dev/null || true)
    if grep -qE '(^|\.\.\. )velkin(:| |$)' <<<"$known"; then
      targets+=(velkin)
    fi
    build_targets "$build" "${targets[@]}"
    program=$(sample_program)
    sample="$build/sample/$program"
    status=1
    if [ -x "$build/shell/velkin" ]; then
      echo "Starting velkin on the sample ($program)"
      status=0
      "$build/shell/velkin" "$sample" || status=$?
    fi
    # A window that was shown and closed ends with 0.
    [ "$status" -eq 0 ] && exit 0
    echo "No window: the sample, shown by velkin-cli check:"
    color=never
    [ -t 1 ] && color=always
    status=0
    out=$("$build/cli/velkin-cli" --color=$color check "$sample") || status=$?
    printf '%s\n' "$out"
    if [ "$status" -eq 1 ]; then
      echo "(MISSING.dll is missing on purpose.)"
      if echo "$out" | grep -qE '(KERNEL32|USER32)\.dll.* not found'; then
        echo "KERNEL32 and USER32 are Windows' own DLLs, found once the compatibility layer is"
        if [ "$program" = demo64.exe ]; then
          echo "installed: apt-get install wine64 wine. The 32-bit demo.exe needs its 32-bit half too:"
          echo "dpkg --add-architecture i386 && apt-get update && apt-get install wine32"
        else
          echo "installed, 32-bit: dpkg --add-architecture i386 && apt-get update && apt-get install wine32 wine"
        fi
      fi
    fi
    ;;
  test)
    install_missing
    configure "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
    build_targets "$build"
    printf 'Testing ... '
    if (cd "$build" && ctest --output-on-failure -j"$jobs") >>"$log" 2>&1; then
      grep -E '% tests passed' "$log" | tail -n 1
    else
      echo "failed (the whole output is in $log):"
      sed -n '/% tests passed/,$p' "$log" | sed 's/^/  /'
      exit 1
    fi
    # The tests that did not run, each with the reason it gave: a test of
    # the suite says it on the line after its "Skipped", a script on a line
    # "skipped: WHY".
    skipped=$(sed -n '/The following tests did not run:/,/^$/p' "$log" |
      sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (Skipped)$/\1/p')
    if [ -n "$skipped" ]; then
      echo "Skipped $(echo "$skipped" | wc -l), each with its reason:"
      while IFS= read -r name; do
        pattern="^$(printf '%s' "$name" | sed 's/[][\.*^$+?(){}|]/\\&/g')\$"
        why=$(cd "$build" && ctest -R "$pattern" -V 2>&1 | sed 's/^[0-9]*: //' |
          sed -n -e '/: Skipped$/{n;p;q}' -e 's/^skipped: //p' | head -n 1)
        echo "  $name: ${why:-no reason given}"
      done <<<"$skipped"
    fi
    ;;
  package)
    install_missing "${package_tools[@]}"
    # The hardening flags Debian builds its own packages with.
    export DEB_BUILD_MAINT_OPTIONS=hardening=+all
    cflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
    configure "$here/build-deb" -DCMAKE_BUILD_TYPE=Release -DVELKIN_BUILD_TESTS=OFF \
      "-DCMAKE_CXX_FLAGS=$cflags" "-DCMAKE_EXE_LINKER_FLAGS=$(dpkg-buildflags --get LDFLAGS)"
    build_targets "$here/build-deb"
    step "Packing" bash -c 'cd "$1" && rm -rf package && cpack -G DEB' bash "$here/build-deb"
    deb=$(ls "$here"/build-deb/package/velkin_*.deb)
    echo "Package: $deb"
    if command -v lintian >/dev/null; then
      # lintian leaves files in its temporary directory: it gets one of
      # its own, removed after.
      scratch=$(mktemp -d)
      report=$(TMPDIR=$scratch lintian "$deb" 2>>"$log" || true)
      rm -rf "$scratch"
      echo "lintian: ${report:-no errors, no warnings}"
    fi
    ;;
esac
