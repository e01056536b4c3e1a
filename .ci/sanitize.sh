#!/usr/bin/env bash
# Builds every test, the desktop program's included, with AddressSanitizer and
# UndefinedBehaviorSanitizer in a build directory of its own, and runs them.
#   VELKIN_SANITIZE_BUILD_DIR  build directory (default build-asan in the checkout)
#   VELKIN_SANITIZE_SHELL      ON (default) or OFF: build and test the Qt program
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${VELKIN_SANITIZE_BUILD_DIR:-$here/build-asan}
shell=${VELKIN_SANITIZE_SHELL:-ON}
jobs=$(nproc 2>/dev/null || echo 2)

cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DVELKIN_SANITIZE=address,undefined \
  -DVELKIN_BUILD_SHELL="$shell" -DVELKIN_BUILD_TESTS=ON -DVELKIN_BUILD_BENCH=OFF -DVELKIN_FUZZ=OFF >/dev/null
cmake --build "$build" -j"$jobs"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export QT_QPA_PLATFORM=offscreen

ctest --test-dir "$build" --output-on-failure -j"$jobs" --timeout 900
