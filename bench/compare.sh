#!/usr/bin/env bash
# Times velkin-cli against the floor reader and the usual tools on the same
# files, in one run, and prints each median with its ratio to the floor.
#
#   bench/compare.sh [--quick] [--build DIR] [--runs N] [--keep]
#
# --build DIR  the CMake build tree holding cli/velkin-cli and bench/ (default:
#              $VELKIN_BUILD, else build-bench, else build, beside this folder)
#              configure it with -DVELKIN_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release
# --quick      smaller trees and fewer runs (about a minute)
# --runs N     runs per fast command (default 10; slow ones get a third)
# --keep       leave the generated trees in place and print where they are
#
# Installs nothing. Uses hyperfine when present (else a date +%s%N loop,
# median of N runs), objdump, python3 with pefile when importable, GNU find,
# /usr/bin/time. The PE set is the compatibility layer's Windows DLLs and
# programs and the MinGW runtime DLLs when installed, else a generated set.
# Generated trees go to a fresh directory under $TMPDIR, removed at the end;
# the usage tree holds copies of the PE set (about 5 GB in a full run with
# the compatibility layer installed, one fifth of that with --quick).

set -euo pipefail
export LC_ALL=C

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(dirname "$here")
quick=0
runs=10
keep=0
build=${VELKIN_BUILD:-}
while [ $# -gt 0 ]; do
  case $1 in
    --quick) quick=1; runs=3 ;;
    --build) build=$2; shift ;;
    --runs) runs=$2; shift ;;
    --keep) keep=1 ;;
    -h|--help) sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "compare.sh: unknown argument $1" >&2; exit 64 ;;
  esac
  shift
done
if [ -z "$build" ]; then
  for b in "$top/build-bench" "$top/build"; do
    if [ -x "$b/cli/velkin-cli" ] && [ -x "$b/bench/floor-reader" ]; then build=$b; break; fi
  done
fi
velkin=$build/cli/velkin-cli
floor=$build/bench/floor-reader
gen=$build/bench/bench-gen-tree
for exe in "$velkin" "$floor" "$gen"; do
  if [ ! -x "$exe" ]; then
    echo "compare.sh: $exe not found; build with -DVELKIN_BUILD_BENCH=ON first (or pass --build DIR)" >&2
    exit 1
  fi
done
slow_runs=$(( runs / 3 > 0 ? runs / 3 : 1 ))
# one xargs command line holds the whole set (half the system's limit)
xs=$(( $(getconf ARG_MAX 2>/dev/null || echo 262144) / 2 ))

work=$(mktemp -d "${TMPDIR:-/tmp}/velkin-compare-XXXXXX")
cleanup() {
  if [ "$keep" = 1 ]; then echo "trees kept in $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

have() { command -v "$1" >/dev/null 2>&1; }
have_hyperfine=0; have hyperfine && have_hyperfine=1
have_objdump=0; have objdump && have_objdump=1
# the first python3 that can import pefile (a user's python3 may not see the system's modules)
have_pefile=0; py=python3
for candidate in python3 /usr/bin/python3; do
  if "$candidate" -c 'import pefile' >/dev/null 2>&1; then have_pefile=1; py=$candidate; break; fi
done
have_time=0; [ -x /usr/bin/time ] && have_time=1
notes=()

# --- timing ---------------------------------------------------------------

# median_ms RUNS COMMAND: the median wall time of COMMAND (run by bash, its
# output discarded, its status ignored) in milliseconds.
median_ms() {
  local n=$1 cmd=$2
  if [ "$have_hyperfine" = 1 ]; then
    local json=$work/hf.json
    hyperfine --style none --runs "$n" -i --export-json "$json" --shell bash "$cmd" >/dev/null 2>&1
    sed -n 's/.*"median": *\([0-9.eE+-]*\).*/\1/p' "$json" | head -n 1 | awk '{ printf "%.3f", $1 * 1000 }'
  else
    local i t0 t1 times=()
    for ((i = 0; i < n; i++)); do
      t0=$(date +%s%N)
      bash -c "$cmd" >/dev/null 2>&1 || true
      t1=$(date +%s%N)
      times+=($(( t1 - t0 )))
    done
    printf '%s\n' "${times[@]}" | sort -n | awk '{ a[NR] = $1 } END { m = (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2; printf "%.3f", m / 1e6 }'
  fi
}

# A table: begin_table TITLE; row LABEL RUNS COMMAND (the first row is the
# floor every ratio divides by); end_table.
table_title=""
table_rows=()
base_ms=""
declare -A last_ratio
declare -A last_ms
cores=$(nproc 2>/dev/null || echo 2)
begin_table() { table_title=$1; table_rows=(); base_ms=""; echo "  timing: $1" >&2; }
row() {
  local label=$1 n=$2 cmd=$3 ms ratio
  echo "    $label" >&2
  # one warm-up run, which also shows a command that could not run at all
  local status=0
  bash -c "$cmd" >/dev/null 2>"$work/row.err" || status=$?
  if [ "$status" -ge 124 ]; then
    notes+=("$label: exit status $status ($(head -c 200 "$work/row.err" | tr '\n' ' '))")
  fi
  ms=$(median_ms "$n" "$cmd")
  if [ -z "$base_ms" ]; then base_ms=$ms; fi
  ratio=$(awk -v a="$ms" -v b="$base_ms" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }')
  last_ratio[$label]=$ratio
  last_ms[$label]=$ms
  table_rows+=("$(printf '  %-58s %11s ms %9sx' "$label" "$ms" "$ratio")")
}
# versus A B: a line under the table giving row A against row B (for the
# rows measured against the N-thread floor rather than the first row).
versus() {
  local a=${last_ms[$1]:-} b=${last_ms[$2]:-}
  [ -n "$a" ] && [ -n "$b" ] || return 0
  table_rows+=("$(awk -v a="$a" -v b="$b" -v l="$1" -v m="$2" 'BEGIN { if (b > 0) printf "    %s: %.2fx %s", l, a / b, m }')")
}
skip_row() { table_rows+=("$(printf '  %-58s %14s %10s' "$1" "skipped" "")"); notes+=("$1: $2"); }
end_table() {
  {
    echo
    echo "$table_title"
    printf '  %-58s %14s %10s\n' "command" "median" "vs floor"
    printf '%s\n' "${table_rows[@]}"
  } >>"$work/report.txt"
}
# target LABEL LIMIT TEXT: records whether the row's ratio is within LIMIT.
targets=()
target() {
  local r=${last_ratio[$1]:-} verdict
  verdict=$(awk -v r="$r" -v l="$2" 'BEGIN { if (r == "" || r == "-") print "n/a"; else if (r + 0 <= l + 0) print "met"; else print "MISSED" }')
  targets+=("$(printf '  %-62s %7sx  %s' "$3 (at most ${2}x)" "${r:--}" "$verdict")")
}

# --- the machine and the PE set -------------------------------------------

cpu=$(grep -m1 'model name' /proc/cpuinfo 2>/dev/null | sed 's/.*: //' || true)
{
  echo "velkin compare.sh, $(date -u '+%Y-%m-%d %H:%M UTC')"
  echo "machine: $(nproc) cores, ${cpu:-unknown CPU}, $(uname -sr)"
  echo "timing: $([ "$have_hyperfine" = 1 ] && echo "hyperfine $(hyperfine --version | awk '{print $2}')" || echo "date +%s%N loop"), median; ${runs} runs per fast command, ${slow_runs} per slow one, one warm-up run each"
  echo "temporary trees: $work"
} >"$work/report.txt"

pe_list=$work/pe-set.txt
: >"$pe_list"
origin=""
for d in /usr/lib/x86_64-linux-gnu/wine/x86_64-windows /usr/lib/wine/x86_64-windows \
         /usr/lib/i386-linux-gnu/wine/i386-windows /usr/lib/wine/i386-windows /usr/lib/x86_64-linux-gnu/wine/i386-windows; do
  if [ -d "$d" ]; then
    find "$d" -maxdepth 1 -type f \( -iname '*.dll' -o -iname '*.exe' \) | sort >>"$pe_list"
    origin="$origin $d"
  fi
done
wine_dlls=$work/wine-dlls.txt
grep -i '/x86_64-windows/[^/]*\.dll$' "$pe_list" >"$wine_dlls" || true
for d in /usr/*-w64-mingw32 /usr/lib/gcc/*-w64-mingw32; do
  [ -d "$d" ] || continue
  find "$d" -type f -iname '*.dll' | sort >>"$pe_list"
  origin="$origin $d"
done
if [ "$quick" = 1 ] && [ -s "$pe_list" ]; then
  head -n 300 "$pe_list" >"$pe_list.q" && mv "$pe_list.q" "$pe_list"
fi
generated_set=0
if [ ! -s "$pe_list" ]; then
  generated_set=1
  n=$([ "$quick" = 1 ] && echo 300 || echo 1500)
  "$gen" "$work/pe-set" --dirs 1 --pe "$n"
  find "$work/pe-set" -type f | sort >"$pe_list"
  origin="generated by bench-gen-tree ($n files)"
  notes+=("no installed PE files found (e.g. apt-get install wine64): the listing set is generated")
fi
n_pe=$(wc -l <"$pe_list")
echo "PE set: $n_pe files from$origin" >>"$work/report.txt"

# Warm the page cache.
xargs -d '\n' -a "$pe_list" cat >/dev/null 2>&1 || true

# --- (i) listing the modules of every file of the set ----------------------

all() { printf 'xargs -d "\\n" -s %s -a %q %s' "$xs" "$pe_list" "$1"; }
begin_table "(i) listing the imported modules of $n_pe PE files"
row "floor-reader, one process" "$runs" "$(all "$floor") >/dev/null"
row "floor-reader --threads $cores, one process" "$runs" "$(all "$floor --threads $cores") >/dev/null"
row "velkin-cli list --no-default-path, one process" "$runs" "$(all "$velkin list --no-default-path") >/dev/null"
row "head -c 4096 of each file, one process" "$runs" "$(all "head -q -c 4096") >/dev/null"
if [ "$have_objdump" = 1 ]; then
  row "objdump -p, one process over all files" "$slow_runs" "$(all "objdump -p") >/dev/null 2>&1"
  row "objdump -p, one process per file" "$slow_runs" "xargs -d '\\n' -n 1 -a $(printf %q "$pe_list") objdump -p >/dev/null 2>&1"
else
  skip_row "objdump -p" "objdump not installed (binutils)"
fi
cat >"$work/pefile_list.py" <<'EOF'
import sys, pefile
for path in sys.argv[1:] or (l.rstrip("\n") for l in sys.stdin):
    try:
        pe = pefile.PE(path, fast_load=True)
        pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"]])
        for e in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []):
            print(path + "\t" + e.dll.decode("latin-1"))
        pe.close()
    except Exception as exc:
        print(path + ": " + str(exc), file=sys.stderr)
EOF
if [ "$have_pefile" = 1 ]; then
  row "python3 pefile, one process" "$slow_runs" "$py $(printf %q "$work/pefile_list.py") <$(printf %q "$pe_list") >/dev/null 2>&1"
else
  skip_row "python3 pefile" "python3 cannot import pefile (e.g. apt-get install python3-pefile)"
fi
versus "velkin-cli list --no-default-path, one process" "floor-reader --threads $cores, one process"
end_table
target "velkin-cli list --no-default-path, one process" 2 "1. velkin-cli list vs floor-reader"

# --- (ii) one name in a tree of 200 000 files ------------------------------

if [ "$quick" = 1 ]; then t_dirs=2000; t_files=20000; else t_dirs=20000; t_files=200000; fi
tree2=$work/walk-tree
echo "  writing a tree of $t_files files in $t_dirs directories" >&2
"$gen" "$tree2" --dirs "$t_dirs" --pe 0 --filler $(( t_files - 20 )) --name user32.dll --name-count 20 \
  --probe "$work/probe.exe" --probe-import user32.dll
find "$tree2" >/dev/null
begin_table "(ii) one name (user32.dll) in a tree of $t_files files in $t_dirs directories"
row "floor-reader --walk (breadth-first readdir, d_type)" "$runs" "$floor --walk $tree2 user32.dll >/dev/null"
row "velkin-cli locate-dll --root TREE --no-default-path" "$runs" \
  "$velkin locate-dll --root $tree2 --no-default-path $work/probe.exe user32.dll >/dev/null"
row "find TREE -iname user32.dll" "$runs" "find $tree2 -iname user32.dll >/dev/null"
end_table
target "velkin-cli locate-dll --root TREE --no-default-path" 1.5 "2. velkin-cli locate-dll vs plain walk"
n_floor=$("$floor" --walk "$tree2" user32.dll | wc -l)
n_velkin=$("$velkin" locate-dll --root "$tree2" --no-default-path "$work/probe.exe" user32.dll 2>/dev/null | wc -l || true)
[ "$n_floor" = "$n_velkin" ] || notes+=("(ii) found $n_velkin files with velkin-cli but $n_floor with the floor reader")
[ "$keep" = 1 ] || rm -rf "$tree2"

# --- (iii) who uses user32.dll, in a tree of ~5 000 PE files ---------------

if [ "$quick" = 1 ]; then u_pe=1000; u_dirs=400; u_filler=3000; else u_pe=5000; u_dirs=2000; u_filler=15000; fi
tree3=$work/usage-tree
real_user32=$(grep -i '/x86_64-windows/user32\.dll$' "$pe_list" | head -n 1 || true)
echo "  writing a tree of $u_pe PE files and $u_filler others in $u_dirs directories" >&2
if [ "$generated_set" = 0 ]; then
  "$gen" "$tree3" --dirs "$u_dirs" --pe "$u_pe" --filler "$u_filler" --copy-from "$pe_list"
  usage_from="copies of the PE set"
else
  "$gen" "$tree3" --dirs "$u_dirs" --pe "$u_pe" --filler "$u_filler"
  usage_from="generated"
fi
if [ -n "$real_user32" ]; then
  usage_doc=$real_user32
else
  mkdir -p "$work/probe"
  usage_doc=$work/probe/USER32.dll
  "$gen" "$work/probe-unused" --dirs 1 --pe 0 --probe "$usage_doc" --probe-import KERNEL32.dll
fi
find "$tree3" -type f -print0 | xargs -0 cat >/dev/null
cat >"$work/pefile_usage.py" <<'EOF'
import sys, pefile
want = sys.argv[1].lower()
for line in sys.stdin:
    path = line.rstrip("\n")
    try:
        pe = pefile.PE(path, fast_load=True)
        pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"]])
        if any(e.dll.decode("latin-1").lower() == want for e in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])):
            print(path)
        pe.close()
    except Exception:
        pass
EOF
q3=$(printf %q "$tree3")
begin_table "(iii) users of user32.dll among $u_pe PE files ($usage_from) and $u_filler others in $u_dirs directories"
row "floor-reader --usage (walk + parse, one process)" "$runs" "$floor --usage $q3 user32.dll >/dev/null"
row "floor-reader --threads $cores --usage" "$runs" "$floor --threads $cores --usage $q3 user32.dll >/dev/null"
row "velkin-cli locate-usage --root TREE --no-default-path" "$runs" \
  "$velkin locate-usage --root $q3 --no-default-path $(printf %q "$usage_doc") >/dev/null 2>&1"
row "velkin-cli locate-usage --root TREE (default path)" "$runs" \
  "$velkin locate-usage --root $q3 $(printf %q "$usage_doc") >/dev/null 2>&1"
if [ "$have_objdump" = 1 ]; then
  row "find | xargs objdump -p | awk" "$slow_runs" \
    "find $q3 -type f \\( -iname '*.dll' -o -iname '*.exe' \\) -print0 | xargs -0 objdump -p 2>/dev/null | awk '\$2 == \"file\" && \$3 == \"format\" { f = substr(\$1, 1, length(\$1) - 1) } /DLL Name:/ && tolower(\$3) == \"user32.dll\" { print f }' >/dev/null"
else
  skip_row "find | xargs objdump -p | awk" "objdump not installed (binutils)"
fi
if [ "$have_pefile" = 1 ]; then
  row "find | python3 pefile" "$slow_runs" \
    "find $q3 -type f \\( -iname '*.dll' -o -iname '*.exe' \\) | $py $(printf %q "$work/pefile_usage.py") user32.dll >/dev/null 2>&1"
else
  skip_row "find | python3 pefile" "python3 cannot import pefile"
fi
versus "velkin-cli locate-usage --root TREE --no-default-path" "floor-reader --threads $cores --usage"
end_table
target "velkin-cli locate-usage --root TREE --no-default-path" 3 "3. velkin-cli locate-usage vs floor-reader"
n_floor=$("$floor" --usage "$tree3" user32.dll | wc -l)
n_velkin=$("$velkin" locate-usage --root "$tree3" --no-default-path "$usage_doc" 2>/dev/null | wc -l || true)
echo "  (users found: floor-reader $n_floor, velkin-cli $n_velkin)" >>"$work/report.txt"
[ "$n_floor" = "$n_velkin" ] || notes+=("(iii) velkin-cli found $n_velkin users, the floor reader $n_floor")
[ "$keep" = 1 ] || rm -rf "$tree3"

# --- (iv) memory of velkin-cli tree ----------------------------------------

{
  echo
  echo "(iv) memory: velkin-cli tree, maximum resident set"
} >>"$work/report.txt"
if [ "$have_time" = 0 ]; then
  echo "  skipped: /usr/bin/time not installed" >>"$work/report.txt"
  notes+=("(iv) skipped: /usr/bin/time not installed (apt-get install time)")
else
  mem_list=$wine_dlls
  [ -s "$mem_list" ] || mem_list=$pe_list
  n_mem=$(wc -l <"$mem_list")
  # Every DLL at once: one program importing each of them by name, its
  # closure resolved through the default search path.
  mkdir -p "$work/all"
  "$gen" "$work/all-unused" --dirs 1 --pe 0 --probe "$work/all/all.exe" --probe-imports-from "$mem_list"
  rss_all=$(/usr/bin/time -f %M "$velkin" tree "$work/all/all.exe" 2>&1 >/dev/null | tail -n 1)
  n_closure=$("$velkin" tree --flat "$work/all/all.exe" 2>/dev/null | wc -l || true)
  printf '  %-58s %11s MB\n' "one program importing all $n_mem DLLs ($n_closure in its closure)" \
    "$(awk -v k="$rss_all" 'BEGIN { printf "%.1f", k / 1024 }')" >>"$work/report.txt"
  # Each DLL on its own, the largest noted.
  per_list=$mem_list
  if [ "$quick" = 1 ]; then head -n 50 "$mem_list" >"$work/mem-q.txt"; per_list=$work/mem-q.txt; fi
  max_kb=0; max_file=""
  while IFS= read -r f; do
    kb=$(/usr/bin/time -f %M "$velkin" tree "$f" 2>&1 >/dev/null | tail -n 1)
    case $kb in (*[!0-9]*|'') continue ;; esac
    if [ "$kb" -gt "$max_kb" ]; then max_kb=$kb; max_file=$f; fi
  done <"$per_list"
  printf '  %-58s %11s MB\n' "largest of $(wc -l <"$per_list") runs, one DLL each ($(basename "$max_file"))" \
    "$(awk -v k="$max_kb" 'BEGIN { printf "%.1f", k / 1024 }')" >>"$work/report.txt"
  rss_floor=$(/usr/bin/time -f %M xargs -d '\n' -s $xs -a "$mem_list" "$floor" 2>&1 >/dev/null | tail -n 1)
  printf '  %-58s %11s MB\n' "(floor-reader over the same DLLs, for scale)" \
    "$(awk -v k="$rss_floor" 'BEGIN { printf "%.1f", k / 1024 }')" >>"$work/report.txt"
  verdict=$(awk -v k="$rss_all" -v m="$max_kb" 'BEGIN { x = k > m ? k : m; print (x < 100 * 1024) ? "met" : "MISSED" }')
  targets+=("$(printf '  %-62s %7s MB %s' "4. velkin-cli tree resident set (under 100 MB)" \
    "$(awk -v k="$rss_all" -v m="$max_kb" 'BEGIN { x = k > m ? k : m; printf "%.1f", x / 1024 }')" "$verdict")")
fi

{
  echo
  echo "targets (ratios from this run):"
  printf '%s\n' "${targets[@]}"
  if [ ${#notes[@]} -gt 0 ]; then
    echo
    echo "notes:"
    printf '  %s\n' "${notes[@]}"
  fi
} >>"$work/report.txt"
cat "$work/report.txt"
