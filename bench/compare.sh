#!/usr/bin/env bash
# Times velkin-cli against the floor reader and the usual tools on the same
# files, in one run, and prints each median with its ratio to the floor.
# Every velkin-cli verb runs twice: with --jobs 1 against the one-thread
# floor, and with --jobs <cores> against the floor on as many threads.
#
#   bench/compare.sh [--quick] [--build DIR] [--runs N] [--keep]
#
# --build DIR  the CMake build tree holding cli/velkin-cli and bench/ (default:
#              $VELKIN_BUILD, else build-bench, else build, beside this folder)
#              configure it with -DVELKIN_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release
# --quick      smaller trees and fewer runs (under a minute)
# --runs N     runs per fast command (default 10; slow ones get a third)
# --keep       leave the generated trees in place and print where they are
#
# Installs nothing. Uses hyperfine when present (else a date +%s%N loop,
# median of N runs), objdump, python3 with pefile when importable, GNU find,
# /usr/bin/time. The PE set is the compatibility layer's Windows DLLs and
# programs and the MinGW runtime DLLs when installed, else a generated set.
# Generated trees go to a fresh directory under $TMPDIR, removed at the end;
# the usage tree holds copies of the PE set (about 5 GB in a full run with
# the compatibility layer installed, one fifth of that with --quick), the
# walk tree of one million empty files (100 000 with --quick) needs about
# 1.1 million inodes and 250 MB and is skipped when they are not free.

set -euo pipefail
export LC_ALL=C
started=$(date +%s)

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
    -h|--help) sed -n '2,25p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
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
# output discarded, its status ignored) in milliseconds. Without hyperfine,
# the loop's own cost (starting bash and date, a few ms) is measured once on
# an empty command and taken off, as hyperfine does, so that fast rows keep
# their true ratios.
loop_ns() {  # RUNS COMMAND: the median of the loop's times in ns
  local n=$1 cmd=$2 i t0 t1 times=()
  for ((i = 0; i < n; i++)); do
    t0=$(date +%s%N)
    bash -c "$cmd" >/dev/null 2>&1 || true
    t1=$(date +%s%N)
    times+=($(( t1 - t0 )))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{ a[NR] = $1 } END { m = (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2; printf "%.0f", m }'
}
loop_overhead=""
median_ms() {
  local n=$1 cmd=$2
  if [ "$have_hyperfine" = 1 ]; then
    local json=$work/hf.json
    hyperfine --style none --runs "$n" -i --export-json "$json" --shell bash "$cmd" >/dev/null 2>&1
    sed -n 's/.*"median": *\([0-9.eE+-]*\).*/\1/p' "$json" | head -n 1 | awk '{ printf "%.3f", $1 * 1000 }'
  else
    [ -n "$loop_overhead" ] || loop_overhead=$(loop_ns 21 :)
    awk -v t="$(loop_ns "$n" "$cmd")" -v o="$loop_overhead" 'BEGIN { t -= o; if (t < 0) t = 0; printf "%.3f", t / 1e6 }'
  fi
}

# A table: begin_table TITLE; row KEY LABEL RUNS COMMAND [BASE] (the ratio
# divides by row BASE, by default the table's first row); end_table. KEY
# names the row for targets and notes; keys are unique in the run.
table_title=""
table_rows=()
first_key=""
declare -A ms_of
declare -A ratio_of
declare -A label_of
cores=$(nproc 2>/dev/null || echo 2)
# A row is kept as its text up to the ratio, an extra column (the resident
# set, in the tables that measure it) and the name of the row it divides by;
# lines under the table have only the first part.
row_extra=()
row_against=()
begin_table() {
  table_title=$1; table_extra=${2:-}; table_rows=(); row_extra=(); row_against=(); first_key=""
  echo "  timing: $1" >&2
}
row() {
  local key=$1 label=$2 n=$3 cmd=$4 base=${5:-} ms ratio against=""
  echo "    $label" >&2
  # one warm-up run, which also shows a command that could not run at all
  local status=0
  bash -c "$cmd" >/dev/null 2>"$work/row.err" || status=$?
  if [ "$status" -ge 124 ]; then
    notes+=("$label: exit status $status ($(head -c 200 "$work/row.err" | tr '\n' ' '))")
  fi
  ms=$(median_ms "$n" "$cmd")
  if [ -z "$first_key" ]; then first_key=$key; fi
  [ -n "$base" ] || base=$first_key
  [ "$base" = "$first_key" ] || against=${label_of[$base]}
  ratio=$(awk -v a="$ms" -v b="${ms_of[$base]:-$ms}" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }')
  ms_of[$key]=$ms
  ratio_of[$key]=$ratio
  label_of[$key]=$label
  table_rows+=("$(printf '  %-52s %11s ms %8sx' "$label" "$ms" "$ratio")")
  row_against[${#table_rows[@]} - 1]=$against
}
# max_rss_kb COMMAND...: runs COMMAND once, its output discarded and its
# status ignored, and prints its maximum resident set in KB (nothing when
# it could not be measured).
max_rss_kb() {
  [ "$have_time" = 1 ] || return 0
  : >"$work/rss.txt"
  /usr/bin/time -f %M -o "$work/rss.txt" "$@" </dev/null >/dev/null 2>&1 || true
  tail -n 1 "$work/rss.txt" | grep -x '[0-9][0-9]*' || true
}
# rss KEY COMMAND...: adds COMMAND's maximum resident set to the last row
# and to rss_of[KEY], in KB.
declare -A rss_of
rss() {
  local key=$1 kb
  shift
  kb=$(max_rss_kb "$@")
  [ -n "$kb" ] || return 0
  rss_of[$key]=$kb
  row_extra[${#table_rows[@]} - 1]=$(awk -v k="$kb" 'BEGIN { printf "%.1f MB", k / 1024 }')
}
# speedup NAME SLOW FAST [FLOOR]: a line under the table giving how many
# times faster row FAST (--jobs <cores>) ran than row SLOW (--jobs 1); with
# FLOOR, rows of the floor reader on <cores> threads and on one.
speedup() {
  local a=${ms_of[$2]:-} b=${ms_of[$3]:-} how
  [ -n "$a" ] && [ -n "$b" ] || return 0
  how="--jobs $cores ran %.2fx as fast as --jobs 1"
  [ "${4:-}" = floor ] && how="--threads $cores ran %.2fx as fast as one thread"
  table_rows+=("$(awk -v a="$a" -v b="$b" -v s="$1" -v how="$how" \
    'BEGIN { if (b > 0) printf "    %s: " how, s, a / b }')")
}
skip_row() { table_rows+=("$(printf '  %-52s %14s' "$1" "skipped")"); notes+=("$1: $2"); }
end_table() {
  {
    echo
    echo "$table_title"
    if [ -n "$table_extra" ]; then
      printf '  %-52s %14s %9s %10s  %s\n' "command" "median" "ratio" "$table_extra" "ratio to (blank: the first row)"
    else
      printf '  %-52s %14s %9s  %s\n' "command" "median" "ratio" "ratio to (blank: the first row)"
    fi
    local i
    for i in "${!table_rows[@]}"; do
      if [ -n "$table_extra" ] && [ -n "${row_against[$i]+set}" ]; then
        printf '%s %10s  %s\n' "${table_rows[$i]}" "${row_extra[$i]:-}" "${row_against[$i]}"
      else
        printf '%s  %s\n' "${table_rows[$i]}" "${row_against[$i]:-}"
      fi
    done
  } | sed 's/ *$//' >>"$work/report.txt"
}
# same_output KEY A B [WHAT]: notes when commands A and B print different
# bytes or end with different statuses (the jobs count must not change any
# output). WHAT names the difference between them.
same_output() {
  local sa=0 sb=0 what=${4:-"--jobs 1 and --jobs $cores"}
  bash -c "$2" >"$work/out.a" 2>&1 || sa=$?
  bash -c "$3" >"$work/out.b" 2>&1 || sb=$?
  if [ "$sa" != "$sb" ] || ! cmp -s "$work/out.a" "$work/out.b"; then
    notes+=("$1: the output or exit status differs between $what (status $sa, $sb)")
  fi
}
# Targets. target TEXT KEY LIMIT: row KEY's ratio is at most LIMIT.
# target_speedup TEXT SLOW FAST LIMIT: FAST is at least LIMIT times faster.
# target_mb TEXT KB LIMIT_MB: a resident set under LIMIT_MB.
targets=()
verdict_line() {  # TEXT VALUE UNIT MET
  local verdict=MISSED unit=$3
  [ "$4" = 1 ] && verdict=met
  if [ "$2" = "-" ]; then verdict=n/a; unit=""; fi
  targets+=("$(printf '  %-76s %8s%-3s %s' "$1" "$2" "$unit" "$verdict")")
}
target() {
  local r=-
  [ -z "$2" ] || r=${ratio_of[$2]:--}
  verdict_line "$1 (at most ${3}x)" "$r" x "$(awk -v r="$r" -v l="$3" 'BEGIN { print (r + 0 <= l + 0) ? 1 : 0 }')"
}
# target_vs TEXT KEY BASE LIMIT: row KEY against row BASE (not its own base)
# is at most LIMIT.
target_vs() {
  local a=${ms_of[$2]:-} b=${ms_of[$3]:-} r=-
  if [ -n "$a" ] && [ -n "$b" ]; then r=$(awk -v a="$a" -v b="$b" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'); fi
  verdict_line "$1 (at most ${4}x)" "$r" x "$(awk -v r="$r" -v l="$4" 'BEGIN { print (r + 0 <= l + 0) ? 1 : 0 }')"
}
target_speedup() {
  local a=${ms_of[$2]:-} b=${ms_of[$3]:-} r=-
  if [ -n "$a" ] && [ -n "$b" ]; then r=$(awk -v a="$a" -v b="$b" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'); fi
  verdict_line "$1 (at least ${4}x)" "$r" x "$(awk -v r="$r" -v l="$4" 'BEGIN { print (r + 0 >= l + 0) ? 1 : 0 }')"
}
target_mb() {
  local kb=${2:-} v=-
  [ -n "$kb" ] && v=$(awk -v k="$kb" 'BEGIN { printf "%.1f", k / 1024 }')
  verdict_line "$1 (under ${3} MB)" "$v" " MB" "$(awk -v v="$v" -v l="$3" 'BEGIN { print (v + 0 < l + 0) ? 1 : 0 }')"
}

# --- the machine and the PE set -------------------------------------------

cpu=$(grep -m1 'model name' /proc/cpuinfo 2>/dev/null | sed 's/.*: //' || true)
{
  echo "velkin compare.sh, $(date -u '+%Y-%m-%d %H:%M UTC')"
  echo "machine: $cores cores, ${cpu:-unknown CPU}, $(uname -sr)"
  echo "jobs: each velkin-cli verb with --jobs 1 and with --jobs $cores; the floor reader on 1 and on $cores threads"
  echo "timing: $([ "$have_hyperfine" = 1 ] && echo "hyperfine $(hyperfine --version | awk '{print $2}')" || echo "date +%s%N loop, less its cost on an empty command"), median; ${runs} runs per fast command, ${slow_runs} per slow one, one warm-up run each"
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
# one path per name, should two folders hold the same DLLs
grep -i '/x86_64-windows/[^/]*\.dll$' "$pe_list" | awk -F/ '!seen[tolower($NF)]++' >"$wine_dlls" || true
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
list1="$velkin list --jobs 1 --no-default-path"
listn="$velkin list --jobs $cores --no-default-path"
begin_table "(i) listing the imported modules of $n_pe PE files"
row i.floor1 "floor-reader, one process" "$runs" "$(all "$floor") >/dev/null"
row i.list1 "velkin-cli list --jobs 1 --no-default-path" "$runs" "$(all "$list1") >/dev/null"
row i.floorn "floor-reader --threads $cores" "$runs" "$(all "$floor --threads $cores") >/dev/null"
row i.listn "velkin-cli list --jobs $cores --no-default-path" "$runs" "$(all "$listn") >/dev/null" i.floorn
row i.head "head -c 4096 of each file, one process" "$runs" "$(all "head -q -c 4096") >/dev/null"
if [ "$have_objdump" = 1 ]; then
  row i.objdump "objdump -p, one process over all files" "$slow_runs" "$(all "objdump -p") >/dev/null 2>&1"
  row i.objdump1 "objdump -p, one process per file" "$slow_runs" "xargs -d '\\n' -n 1 -a $(printf %q "$pe_list") objdump -p >/dev/null 2>&1"
else
  skip_row "objdump -p" "objdump not installed (binutils)"
fi
cat >"$work/pefile_list.py" <<'PY'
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
PY
if [ "$have_pefile" = 1 ]; then
  row i.pefile "python3 pefile, one process" "$slow_runs" "$py $(printf %q "$work/pefile_list.py") <$(printf %q "$pe_list") >/dev/null 2>&1"
else
  skip_row "python3 pefile" "python3 cannot import pefile (e.g. apt-get install python3-pefile)"
fi
speedup "floor-reader" i.floor1 i.floorn floor
speedup "velkin-cli list" i.list1 i.listn
end_table
same_output "(i) list" "$(all "$list1")" "$(all "$listn")"

# --- (ii) one name in a tree of 200 000 files ------------------------------

if [ "$quick" = 1 ]; then t_dirs=2000; t_files=20000; else t_dirs=20000; t_files=200000; fi
tree2=$work/walk-tree
echo "  writing a tree of $t_files files in $t_dirs directories" >&2
"$gen" "$tree2" --dirs "$t_dirs" --pe 0 --filler $(( t_files - 20 )) --name user32.dll --name-count 20 \
  --probe "$work/probe.exe" --probe-import user32.dll
find "$tree2" >/dev/null
locate1="$velkin locate-dll --jobs 1 --root $tree2 --no-default-path $work/probe.exe user32.dll"
locaten="$velkin locate-dll --jobs $cores --root $tree2 --no-default-path $work/probe.exe user32.dll"
begin_table "(ii) one name (user32.dll) in a tree of $t_files files in $t_dirs directories"
row ii.walk "floor-reader --walk (breadth-first readdir, d_type)" "$runs" "$floor --walk $tree2 user32.dll >/dev/null"
row ii.locate1 "velkin-cli locate-dll --jobs 1 --root TREE" "$runs" "$locate1 >/dev/null"
row ii.walkn "floor-reader --threads $cores --walk" "$runs" "$floor --threads $cores --walk $tree2 user32.dll >/dev/null"
row ii.locaten "velkin-cli locate-dll --jobs $cores --root TREE" "$runs" "$locaten >/dev/null" ii.walkn
row ii.find "find TREE -iname user32.dll" "$runs" "find $tree2 -iname user32.dll >/dev/null"
end_table
n_floor=$("$floor" --walk "$tree2" user32.dll | wc -l)
n_velkin=$(bash -c "$locate1" 2>/dev/null | wc -l || true)
[ "$n_floor" = "$n_velkin" ] || notes+=("(ii) found $n_velkin files with velkin-cli but $n_floor with the floor reader")
same_output "(ii) locate-dll" "$locate1" "$locaten"
same_output "(ii) floor-reader --walk" "$floor --walk $tree2 user32.dll" "$floor --threads $cores --walk $tree2 user32.dll" \
  "1 thread and $cores threads"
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
cat >"$work/pefile_usage.py" <<'PY'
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
PY
q3=$(printf %q "$tree3")
qdoc=$(printf %q "$usage_doc")
usage1="$velkin locate-usage --jobs 1 --root $q3 --no-default-path $qdoc"
usagen="$velkin locate-usage --jobs $cores --root $q3 --no-default-path $qdoc"
begin_table "(iii) users of user32.dll among $u_pe PE files ($usage_from) and $u_filler others in $u_dirs directories"
row iii.floor1 "floor-reader --usage (walk + parse, one process)" "$runs" "$floor --usage $q3 user32.dll >/dev/null"
row iii.usage1 "velkin-cli locate-usage --jobs 1 --root TREE" "$runs" "$usage1 >/dev/null 2>&1"
row iii.floorn "floor-reader --threads $cores --usage" "$runs" "$floor --threads $cores --usage $q3 user32.dll >/dev/null"
row iii.usagen "velkin-cli locate-usage --jobs $cores --root TREE" "$runs" "$usagen >/dev/null 2>&1" iii.floorn
row iii.default1 "velkin-cli locate-usage --jobs 1, default path" "$runs" \
  "$velkin locate-usage --jobs 1 --root $q3 $qdoc >/dev/null 2>&1"
if [ "$have_objdump" = 1 ]; then
  row iii.objdump "find | xargs objdump -p | awk" "$slow_runs" \
    "find $q3 -type f \\( -iname '*.dll' -o -iname '*.exe' \\) -print0 | xargs -0 objdump -p 2>/dev/null | awk '\$2 == \"file\" && \$3 == \"format\" { f = substr(\$1, 1, length(\$1) - 1) } /DLL Name:/ && tolower(\$3) == \"user32.dll\" { print f }' >/dev/null"
else
  skip_row "find | xargs objdump -p | awk" "objdump not installed (binutils)"
fi
if [ "$have_pefile" = 1 ]; then
  row iii.pefile "find | python3 pefile" "$slow_runs" \
    "find $q3 -type f \\( -iname '*.dll' -o -iname '*.exe' \\) | $py $(printf %q "$work/pefile_usage.py") user32.dll >/dev/null 2>&1"
else
  skip_row "find | python3 pefile" "python3 cannot import pefile"
fi
speedup "floor-reader --usage" iii.floor1 iii.floorn floor
speedup "velkin-cli locate-usage" iii.usage1 iii.usagen
end_table
n_floor=$("$floor" --usage "$tree3" user32.dll | wc -l)
n_velkin=$(bash -c "$usage1" 2>/dev/null | wc -l || true)
echo "  (users found: floor-reader $n_floor, velkin-cli $n_velkin)" >>"$work/report.txt"
[ "$n_floor" = "$n_velkin" ] || notes+=("(iii) velkin-cli found $n_velkin users, the floor reader $n_floor")
same_output "(iii) locate-usage" "$usage1" "$usagen"
[ "$keep" = 1 ] || rm -rf "$tree3"

# --- one program importing every DLL of the compatibility layer ------------

# Its closure serves (iv) and (v): the program imports each DLL by name and
# its closure is resolved through the default search path.
mem_list=$wine_dlls
[ -s "$mem_list" ] || mem_list=$pe_list
n_mem=$(wc -l <"$mem_list")
mkdir -p "$work/all"
all_exe=$work/all/all.exe
"$gen" "$work/all-unused" --dirs 1 --pe 0 --probe "$all_exe" --probe-imports-from "$mem_list"
closure=$work/closure.txt
"$velkin" tree --jobs 1 --flat "$all_exe" 2>/dev/null | grep -v '^$' >"$closure" || true
n_closure=$(wc -l <"$closure")
xargs -d '\n' -a "$closure" cat >/dev/null 2>&1 || true

# --- (iv) the closure of that program: tree and check ------------------------

if [ -s "$wine_dlls" ] && [ "$n_closure" -gt 0 ]; then
  qall=$(printf %q "$all_exe")
  qcl=$(printf %q "$closure")
  begin_table "(iv) tree and check of one program importing all $n_mem DLLs of the compatibility layer ($n_closure files in its closure)"
  row iv.floor1 "floor-reader over the closure's files" "$runs" "xargs -d '\\n' -s $xs -a $qcl $floor >/dev/null"
  row iv.tree1 "velkin-cli tree --jobs 1" "$runs" "$velkin tree --jobs 1 $qall >/dev/null 2>&1"
  row iv.check1 "velkin-cli check --jobs 1" "$runs" "$velkin check --jobs 1 $qall >/dev/null 2>&1"
  row iv.floorn "floor-reader --threads $cores over the closure" "$runs" \
    "xargs -d '\\n' -s $xs -a $qcl $floor --threads $cores >/dev/null"
  row iv.treen "velkin-cli tree --jobs $cores" "$runs" "$velkin tree --jobs $cores $qall >/dev/null 2>&1" iv.floorn
  row iv.checkn "velkin-cli check --jobs $cores" "$runs" "$velkin check --jobs $cores $qall >/dev/null 2>&1" iv.floorn
  speedup "floor-reader" iv.floor1 iv.floorn floor
  speedup "velkin-cli tree" iv.tree1 iv.treen
  speedup "velkin-cli check" iv.check1 iv.checkn
  end_table
  same_output "(iv) tree" "$velkin tree --jobs 1 $qall" "$velkin tree --jobs $cores $qall"
  same_output "(iv) check" "$velkin check --jobs 1 $qall" "$velkin check --jobs $cores $qall"
else
  {
    echo
    echo "(iv) tree and check over a closure of the compatibility layer's DLLs"
    echo "  skipped: no x86_64-windows DLLs installed"
  } >>"$work/report.txt"
  notes+=("(iv) skipped: the compatibility layer's 64-bit DLLs are not installed (e.g. apt-get install wine64)")
fi

# --- (v) memory of velkin-cli tree -----------------------------------------

{
  echo
  echo "(v) memory: velkin-cli tree, maximum resident set"
} >>"$work/report.txt"
rss_all=""
if [ "$have_time" = 0 ]; then
  echo "  skipped: /usr/bin/time not installed" >>"$work/report.txt"
  notes+=("(v) skipped: /usr/bin/time not installed (apt-get install time)")
else
  for j in 1 "$cores"; do
    kb=$(max_rss_kb "$velkin" tree --jobs "$j" "$all_exe")
    printf '  %-68s %9s MB\n' "one program importing all $n_mem DLLs ($n_closure in its closure), --jobs $j" \
      "$(awk -v k="$kb" 'BEGIN { printf "%.1f", k / 1024 }')" >>"$work/report.txt"
    case $kb in (*[!0-9]*|'') ;; (*) [ -n "$rss_all" ] && [ "$rss_all" -ge "$kb" ] || rss_all=$kb ;; esac
  done
  # Each DLL on its own, the largest noted.
  per_list=$mem_list
  if [ "$quick" = 1 ]; then head -n 50 "$mem_list" >"$work/mem-q.txt"; per_list=$work/mem-q.txt; fi
  max_kb=0; max_file=""
  while IFS= read -r f; do
    kb=$(max_rss_kb "$velkin" tree "$f")
    case $kb in (*[!0-9]*|'') continue ;; esac
    if [ "$kb" -gt "$max_kb" ]; then max_kb=$kb; max_file=$f; fi
  done <"$per_list"
  printf '  %-68s %9s MB\n' "largest of $(wc -l <"$per_list") runs, one DLL each ($(basename "$max_file"))" \
    "$(awk -v k="$max_kb" 'BEGIN { printf "%.1f", k / 1024 }')" >>"$work/report.txt"
  rss_floor=$(max_rss_kb xargs -d '\n' -s "$xs" -a "$mem_list" "$floor")
  printf '  %-68s %9s MB\n' "(floor-reader over the same DLLs, for scale)" \
    "$(awk -v k="$rss_floor" 'BEGIN { printf "%.1f", k / 1024 }')" >>"$work/report.txt"
  [ -n "$rss_all" ] && [ "$rss_all" -ge "$max_kb" ] || rss_all=$max_kb
fi

# --- (vi) a walk of one million files --------------------------------------

if [ "$quick" = 1 ]; then m_dirs=5000; m_files=100000; else m_dirs=50000; m_files=1000000; fi
m_runs=$(( slow_runs > 3 ? slow_runs : 3 ))
tree6=$work/million-tree
m_title="(vi) one name (user32.dll) in a tree of $m_files files in $m_dirs directories: median and maximum resident set"
# about 1.1 inodes per file with the directories, and 4 KB per directory
need_inodes=$(( m_files + m_files / 10 + m_dirs ))
need_kb=$(( m_dirs * 5 + 50 * 1024 ))
free_inodes=$(df -P -i "$work" | awk 'NR == 2 { print $4 }')
free_kb=$(df -P -k "$work" | awk 'NR == 2 { print $4 }')
m_done=0
case "$free_inodes$free_kb" in (*[!0-9]*|'') free_inodes=0; free_kb=0 ;; esac
if [ "$free_inodes" -lt "$need_inodes" ] || [ "$free_kb" -lt "$need_kb" ]; then
  { echo; echo "$m_title"; echo "  skipped: $free_inodes inodes and $(( free_kb / 1024 )) MB free under $work"; } >>"$work/report.txt"
  notes+=("(vi) skipped: the walk tree needs $need_inodes inodes and $(( need_kb / 1024 )) MB, $free_inodes and $(( free_kb / 1024 )) MB are free")
else
  echo "  writing a tree of $m_files files in $m_dirs directories" >&2
  "$gen" "$tree6" --dirs "$m_dirs" --pe 0 --filler $(( m_files - 20 )) --name user32.dll --name-count 20
  find "$tree6" >/dev/null
  q6=$(printf %q "$tree6")
  mlocate1="$velkin locate-dll --jobs 1 --root $q6 --no-default-path $work/probe.exe user32.dll"
  mlocaten="$velkin locate-dll --jobs $cores --root $q6 --no-default-path $work/probe.exe user32.dll"
  begin_table "$m_title" "max RSS"
  row vi.walk "floor-reader --walk" "$m_runs" "$floor --walk $q6 user32.dll >/dev/null"
  rss vi.walk "$floor" --walk "$tree6" user32.dll
  row vi.locate1 "velkin-cli locate-dll --jobs 1 --root TREE" "$m_runs" "$mlocate1 >/dev/null"
  rss vi.locate1 $mlocate1
  row vi.walkn "floor-reader --threads $cores --walk" "$m_runs" "$floor --threads $cores --walk $q6 user32.dll >/dev/null"
  rss vi.walkn "$floor" --threads "$cores" --walk "$tree6" user32.dll
  row vi.locaten "velkin-cli locate-dll --jobs $cores --root TREE" "$m_runs" "$mlocaten >/dev/null" vi.walkn
  rss vi.locaten $mlocaten
  row vi.find "find TREE -iname user32.dll" "$m_runs" "find $q6 -iname user32.dll >/dev/null"
  rss vi.find find "$tree6" -iname user32.dll
  end_table
  n_floor=$("$floor" --walk "$tree6" user32.dll | wc -l)
  n_velkin=$(bash -c "$mlocate1" 2>/dev/null | wc -l || true)
  [ "$n_floor" = "$n_velkin" ] || notes+=("(vi) found $n_velkin files with velkin-cli but $n_floor with the floor reader")
  same_output "(vi) locate-dll" "$mlocate1" "$mlocaten"
  m_done=1
  if [ "$keep" = 0 ]; then
    echo "  removing the tree of $m_files files" >&2
    rm -rf "$tree6"
  fi
fi

# --- the targets -----------------------------------------------------------

target "with --jobs 1: list vs the one-thread floor" i.list1 1.2
target "with --jobs 1: locate-usage vs the one-thread floor" iii.usage1 1.5
target "with --jobs 1: locate-dll vs the plain walk" ii.locate1 1.1
target "with --jobs $cores: list vs the $cores-thread floor" i.listn 1.5
target "with --jobs $cores: locate-usage vs the $cores-thread floor" iii.usagen 1.5
target "with --jobs $cores: tree over the closure vs the $cores-thread floor" iv.treen 1.5
target "with --jobs $cores: check over the closure vs the $cores-thread floor" iv.checkn 1.5
target_speedup "list: speed-up of --jobs $cores over --jobs 1 (set for 15 cores)" i.list1 i.listn 5
if [ "$m_done" = 1 ]; then
  m_kb=${rss_of[vi.locate1]:-}
  [ -n "${rss_of[vi.locaten]:-}" ] && { [ -n "$m_kb" ] && [ "$m_kb" -ge "${rss_of[vi.locaten]}" ] || m_kb=${rss_of[vi.locaten]}; }
  target_mb "the walk of $m_files files: velkin-cli's max RSS, both job counts" "$m_kb" 200
  target "the walk of $m_files files, --jobs 1, vs the plain walk" vi.locate1 1.2
  target_vs "the walk of $m_files files, --jobs $cores, vs the plain walk" vi.locaten vi.walk 1.2
else
  target_mb "the walk of $m_files files: velkin-cli's max RSS" "" 200
  target "the walk of $m_files files vs the plain walk" "" 1.2
fi
target_mb "velkin-cli tree resident set, one program or one DLL" "$rss_all" 100

{
  echo
  echo "targets (ratios from this run, on $cores cores):"
  printf '%s\n' "${targets[@]}"
  if [ ${#notes[@]} -gt 0 ]; then
    echo
    echo "notes:"
    printf '  %s\n' "${notes[@]}"
  fi
  echo
  echo "the run took $(( $(date +%s) - started )) s"
} >>"$work/report.txt"
cat "$work/report.txt"
