#!/usr/bin/env bash
# tools/dev.sh as a newcomer meets it, with stand-ins for the package tools,
# id and sudo on a PATH of their own: --help, a wrong argument, and each way
# the packages cannot be installed from here, which must hand over the
# apt-get line and the command to run again.
#   dev-sh.sh tools/dev.sh
set -u
dev=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
  echo "$*"
  failures=$((failures + 1))
}

# The tools the script needs, linked from this machine; the ones whose
# answers the cases choose are stand-ins.
bin=$scratch/bin
mkdir -p "$bin"
for tool in bash env dirname mkdir grep sed tail cat nproc uname tr wc head; do
  ln -s "$(command -v "$tool")" "$bin/$tool"
done
# Nothing is installed; apt-get is there; an ordinary user.
printf '#!/bin/sh\nexit 1\n' >"$bin/dpkg-query"
printf '#!/bin/sh\necho "apt-get ran: $*" >>"%s/ran"\n' "$scratch" >"$bin/apt-get"
printf '#!/bin/sh\ncase "$1" in -u) echo 1000 ;; -un) echo newcomer ;; *) echo 1000 ;; esac\n' >"$bin/id"
chmod +x "$bin"/*

# run NAME SUDO-STANDIN ARGS...: runs the script; SUDO-STANDIN is the body
# of a sudo stand-in, or "" for a machine without sudo.
run() {
  local sudo=$1
  shift
  rm -f "$bin/sudo" "$scratch/ran"
  if [ -n "$sudo" ]; then
    printf '#!/bin/sh\n%s\n' "$sudo" >"$bin/sudo"
    chmod +x "$bin/sudo"
  fi
  status=0
  out=$(env -i PATH="$bin" HOME="$scratch" VELKIN_BUILD_DIR="$scratch/build" bash "$dev" "$@" 2>&1) || status=$?
}

expect_hand_over() {
  local what=$1 why=$2 verb=$3
  [ "$status" -eq 1 ] || fail "$what: exit status $status, not 1"
  grep -qF "$why Have this run as root:" <<<"$out" || fail "$what: no \"$why\" in: $out"
  grep -qE '^  apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends cmake g\+\+ ' <<<"$out" ||
    fail "$what: no apt-get line in: $out"
  grep -qx "then run: tools/dev.sh $verb" <<<"$out" || fail "$what: does not say to run tools/dev.sh $verb again: $out"
  [ ! -e "$scratch/ran" ] || fail "$what: apt-get was run: $(cat "$scratch/ran")"
}

run "" --help
[ "$status" -eq 0 ] || fail "--help: exit status $status"
grep -q '^usage: tools/dev.sh ' <<<"$out" || fail "--help: no usage: $out"
grep -q '^  test ' <<<"$out" || fail "--help: the verbs are not listed: $out"

run "" deploy
[ "$status" -eq 64 ] || fail "a wrong verb: exit status $status, not 64"
grep -q '^usage: ' <<<"$out" || fail "a wrong verb: no usage: $out"

run "" packages
[ "$status" -eq 0 ] || fail "packages: exit status $status"
grep -q '^cmake g++ ' <<<"$out" || fail "packages: $out"

run "" test
expect_hand_over "no sudo" "Neither root nor sudo here." test

run 'echo "Sorry, user newcomer may not run sudo on this host." >&2; exit 1' run
expect_hand_over "not in the sudoers file" "sudo refused." run

run 'case "$*" in "-v") exit 0 ;; *"-l apt-get"*) exit 1 ;; *) exit 0 ;; esac' package
expect_hand_over "sudo without apt-get" "sudo does not let newcomer run apt-get." package

[ "$failures" -eq 0 ]
