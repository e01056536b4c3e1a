#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs each for a bounded time.
#   FUZZ_SECONDS   seconds per harness (default 60)
#   FUZZ_PARALLEL  1 (default): run the harnesses side by side; 0: one after another
#   VELKIN_FUZZ_BUILD_DIR  build directory (default build-fuzz in the checkout)
# Exits non-zero when a harness crashes, leaks, hangs or fails an assertion;
# the log then shows the symbolized stack and the input that did it (as a
# hex dump and in base64), which is also left in the build directory's
# artifacts/ folder. Every input ever found is kept in fuzz/found/HARNESS/:
# it joins the corpus here and is replayed by the test suite.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${VELKIN_FUZZ_BUILD_DIR:-$here/build-fuzz}
seconds=${FUZZ_SECONDS:-60}
parallel=${FUZZ_PARALLEL:-1}
jobs=$(nproc 2>/dev/null || echo 2)

for tool in clang clang++ llvm-symbolizer; do
  command -v "$tool" >/dev/null || { echo "fuzz.sh: $tool is missing (apt-get install clang libclang-rt-14-dev llvm)" >&2; exit 2; }
done

CC=clang CXX=clang++ cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELKIN_FUZZ=ON -DVELKIN_SANITIZE=address,undefined \
  -DVELKIN_BUILD_SHELL=OFF -DVELKIN_BUILD_TESTS=OFF -DVELKIN_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j"$jobs" --target fuzz_image fuzz_profile fuzz_paths fuzz_wildcard fuzz_apiset fuzz_tables fuzz_resources fuzz_trace fuzz_registry fuzz_manifest make_seeds

corpus=$build/corpus
artifacts=$build/artifacts
rm -rf "$artifacts"
mkdir -p "$artifacts" "$corpus"/{image,profile,paths,wildcard,tables,resources,trace,registry,manifest}
"$build/fuzz/make_seeds" "$corpus/image"
"$build/fuzz/make_seeds" --apiset "$corpus/apiset"
"$build/fuzz/make_seeds" "$corpus/tables"
"$build/fuzz/make_seeds" "$corpus/resources"
# Small hand seeds for the text harnesses (fields are NUL-separated).
printf 'Search\0Root\0/home/user\0[Search]\nRoot=/tmp\n\n[Settings]\nx=1\n' >"$corpus/profile/seed1"
printf 'Recent File List\0File1\0 spaced \0\xEF\xBB\xBF[Recent File List]\r\nFile1="a"\r\n' >"$corpus/profile/seed2"
printf '\001C:\\WINDOWS\\SYSTEM\\KERNEL32.DLL' >"$corpus/paths/seed1"
printf '\002../a/./b//c/..' >"$corpus/paths/seed2"
printf 'KERNEL32.*\0kernel32' >"$corpus/wildcard/seed1"
printf '[Software\\\\Wine\\\\DllOverrides] 1\n"*zlib1"="native,builtin"\n[Software\\\\Wine\\\\AppDefaults\\\\a.exe\\\\DllOverrides]\n"version"=""\n\0zlib1,version=n;x=' >"$corpus/registry/seed1"
printf '*a*a*a*b\0aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaac' >"$corpus/wildcard/seed2"
printf '<?xml version="1.0"?><asmv1:assembly xmlns:asmv1="urn:schemas-microsoft-com:asm.v1"><assemblyIdentity name="A" version="1.0.0.0"/><file name="a.dll"/><dependency><dependentAssembly><assemblyIdentity type="win32" name="B" version="6.0.0.0" processorArchitecture="*" publicKeyToken="6595b64144ccf1df"/></dependentAssembly></dependency></asmv1:assembly>' >"$corpus/manifest/seed1"
# Recorded traces of the compatibility layer's loader.
cp -f "$here"/tests/search/traces/*.trace "$corpus/trace/"
# Inputs found before, kept in the checkout.
for found in "$here"/fuzz/found/*/; do
  name=$(basename "$found")
  [ -d "$corpus/$name" ] || continue
  find "$found" -maxdepth 1 -type f ! -name '*.md' -exec cp -f {} "$corpus/$name/" \;
done

symbolizer=$(command -v llvm-symbolizer)
export ASAN_SYMBOLIZER_PATH=$symbolizer
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:symbolize=1:external_symbolizer_path=$symbolizer}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1:symbolize=1:external_symbolizer_path=$symbolizer}

run_one() {
  local name=$1 maxlen=$2
  echo "== fuzz_$name: ${seconds}s, max_len $maxlen"
  "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -max_len="$maxlen" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$artifacts/$name-" "$corpus/$name" >"$build/fuzz_$name.log" 2>&1
}

harnesses=("image 65536" "profile 4096" "paths 1024" "wildcard 512" "apiset 16384" "tables 65536" "resources 65536" "trace 8192" "registry 8192" "manifest 16384")
status=0
failed=()
if [ "$parallel" = 1 ]; then
  pids=()
  for h in "${harnesses[@]}"; do
    # shellcheck disable=SC2086
    run_one $h &
    pids+=($!)
  done
  for i in "${!pids[@]}"; do
    if ! wait "${pids[$i]}"; then
      status=1
      failed+=("${harnesses[$i]%% *}")
      echo "fuzz.sh: fuzz_${harnesses[$i]%% *} failed; see $build/fuzz_${harnesses[$i]%% *}.log" >&2
    fi
  done
else
  for h in "${harnesses[@]}"; do
    # shellcheck disable=SC2086
    run_one $h || { status=1; failed+=("${h%% *}"); echo "fuzz.sh: fuzz_${h%% *} failed; see $build/fuzz_${h%% *}.log" >&2; }
  done
fi

for h in "${harnesses[@]}"; do
  name=${h%% *}
  runs=$(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$build/fuzz_$name.log" | grep -o '[0-9]*$' || echo '?')
  echo "fuzz_$name: $runs runs"
done
# For each harness that failed: its report (from the first error line on) and
# every input it left behind, so that the log alone is enough to reproduce.
show_failure() {
  local name=$1 log=$build/fuzz_$1.log first
  echo "==== fuzz_$name report" >&2
  first=$(grep -n -m1 -E '^==[0-9]+==|ERROR: libFuzzer|^fuzz_[a-z]+: |runtime error:' "$log" | cut -d: -f1 || true)
  if [ -n "$first" ]; then
    tail -n +"$first" "$log" | head -n 300 >&2
  else
    tail -n 60 "$log" >&2
  fi
  for input in "$artifacts/$name-"*; do
    [ -f "$input" ] || continue
    echo "==== input $(basename "$input") ($(wc -c <"$input") bytes)" >&2
    od -A x -t x1z -v "$input" | head -n 64 >&2
    echo "---- base64 (save with: base64 -d > fuzz/found/$name/NAME)" >&2
    base64 "$input" >&2
  done
}
for name in "${failed[@]}"; do
  show_failure "$name"
done
exit "$status"
