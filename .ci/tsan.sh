#!/usr/bin/env bash
# Builds the tests that run work on several threads with ThreadSanitizer, in a
# build directory of its own, and runs them: a data race fails the run.
#   VELKIN_TSAN_BUILD_DIR  build directory (default build-tsan in the checkout)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${VELKIN_TSAN_BUILD_DIR:-$here/build-tsan}
jobs=$(nproc 2>/dev/null || echo 2)
# test executable (under tests/) and the tests of it to run
suites=(
  "platform/test_platform:*RunInOrder*:*RunAll*:*WorkPool*:*Threads*:*Notes*"
  "cli/test_cli_jobs:*"
  "cli/test_cli_closure_jobs:*"
  "search/test_search:*ProcessReadAhead*:*ProcessFunctions*:*SearchJobs*"
  "search/test_directory:*DirectoryJobs*:*BoundInside*"
  "cli/test_cli_search_jobs:*"
)

cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELKIN_SANITIZE=thread \
  -DVELKIN_BUILD_SHELL=OFF -DVELKIN_BUILD_TESTS=ON -DVELKIN_BUILD_BENCH=OFF -DVELKIN_FUZZ=OFF >/dev/null
targets=()
for s in "${suites[@]}"; do targets+=("$(basename "${s%%:*}")"); done
cmake --build "$build" -j"$jobs" --target "${targets[@]}"

export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
for s in "${suites[@]}"; do
  exe=${s%%:*}
  filter=${s#*:}
  echo "-- $exe"
  "$build/tests/$exe" --gtest_filter="$filter" --gtest_brief=1
done
