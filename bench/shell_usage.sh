#!/usr/bin/env bash
# Times Locate Usage in the desktop program (from the command to the filled
# results dialog, bench-shell-usage) against velkin-cli locate-usage on the
# same cores and the same tree, and prints both medians and their ratio.
#
#   bench/shell_usage.sh [--build DIR] [--hits N] [--cores C] [--runs R] [--keep]
#
# --build DIR  a build tree with the desktop program and -DVELKIN_BUILD_BENCH=ON
#              (default: $VELKIN_BUILD, else build-bench, else build)
# --hits N     users of the module in the tree (default 150000)
# --cores C    processors both run on, through taskset (default: all)
# --runs R     runs of each (default 5)
# --keep       leave the tree in place and print where it is
#
# The tree: N copies of one generated program that imports USER32.dll, and
# N/2 empty files, in N/100 directories; the search starts from a USER32.dll
# outside it. The target is a ratio of at most 1.5.

set -euo pipefail
export LC_ALL=C
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(dirname "$here")
build=${VELKIN_BUILD:-}
hits=150000
cores=$(nproc)
runs=5
keep=0
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$2; shift ;;
    --hits) hits=$2; shift ;;
    --cores) cores=$2; shift ;;
    --runs) runs=$2; shift ;;
    --keep) keep=1 ;;
    -h|--help) sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "shell_usage.sh: unknown argument $1" >&2; exit 64 ;;
  esac
  shift
done
if [ -z "$build" ]; then
  for b in "$top/build-bench" "$top/build"; do
    if [ -x "$b/bench/bench-shell-usage" ]; then build=$b; break; fi
  done
fi
velkin=$build/cli/velkin-cli
shell=$build/bench/bench-shell-usage
gen=$build/bench/bench-gen-tree
for exe in "$velkin" "$shell" "$gen"; do
  if [ ! -x "$exe" ]; then
    echo "shell_usage.sh: $exe not found; build the desktop program with -DVELKIN_BUILD_BENCH=ON (or pass --build DIR)" >&2
    exit 1
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/velkin-shell-usage.XXXXXX")
cleanup() { if [ "$keep" = 1 ]; then echo "kept: $work"; else rm -rf "$work"; fi; }
trap cleanup EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config
mkdir -p "$XDG_CONFIG_HOME"

# One program importing USER32.dll, copied N times; the search starts from
# the module it imports.
"$gen" "$work/probe" --dirs 1 --pe 0 --probe "$work/user.exe" --probe-import USER32.dll >/dev/null
"$gen" "$work/probe" --dirs 1 --pe 0 --probe "$work/USER32.dll" --probe-import KERNEL32.dll >/dev/null
echo "$work/user.exe" >"$work/list"
dirs=$(( hits / 100 > 0 ? hits / 100 : 1 ))
"$gen" "$work/tree" --dirs "$dirs" --pe "$hits" --copy-from "$work/list" --filler $(( hits / 2 )) >/dev/null
cpus=0-$(( cores - 1 ))

median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
cli_times=()
for _ in $(seq "$runs"); do
  s=$(date +%s%N)
  found=$(taskset -c "$cpus" "$velkin" locate-usage --jobs "$cores" --root "$work/tree" "$work/USER32.dll" 2>/dev/null | wc -l)
  e=$(date +%s%N)
  cli_times+=($(( (e - s) / 1000000 )))
done
cli=$(printf '%s\n' "${cli_times[@]}" | median)
out=$(taskset -c "$cpus" "$shell" "$work/USER32.dll" "$work/tree" --runs "$runs")
win=$(echo "$out" | awk '/^median:/ { print $2 }')
lines=$(echo "$out" | awk '/^run 1:/ { print $5 }')

echo "Locate Usage, $hits users of USER32.dll, $cores cores"
echo "  velkin-cli locate-usage --jobs $cores: median $cli ms ($found paths)"
echo "  desktop program, command to filled dialog: median $win ms ($lines lines)"
awk -v w="$win" -v c="$cli" 'BEGIN { r = w / c; printf "  ratio: %.2f (target 1.5: %s)\n", r, r <= 1.5 ? "met" : "not met" }'
