#!/usr/bin/env bash
# Runs the application core's pool and model tests under ThreadSanitizer:
# configures build-tsan (Debug, ZIRUDUZ_TSAN=ON, no benchmarks), builds only
# the core test program and runs the pool, model, task and real-knock tests.
# Exits non-zero on a reported race (or any failing test).
#   scripts/tsan.sh [BUILD_DIR]   (default: build-tsan)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/ninja-tree.sh
build=${1:-build-tsan}
jobs=${TSAN_BUILD_JOBS:-4}

configure_ninja . "$build" -DCMAKE_BUILD_TYPE=Debug -DZIRUDUZ_BUILD_APP=ON -DZIRUDUZ_BUILD_TESTS=ON \
  -DZIRUDUZ_BUILD_BENCH=OFF -DZIRUDUZ_SANITIZE=OFF -DZIRUDUZ_TSAN=ON -DZIRUDUZ_FUZZ=OFF \
  >"$build.configure.log" 2>&1 || { cat "$build.configure.log"; exit 1; }
cmake --build "$build" -j "$jobs" --target app_core_tests

supp="$PWD/tests/app/tsan.supp"
opts="halt_on_error=1 second_deadlock_stack=1 exitcode=66"
[ -f "$supp" ] && opts="$opts suppressions=$supp"
# The knock client and the pool share the process: every test that starts a
# worker, the model's scheduling and the knock through pool and bridge.
filter='WorkerPool.*:Scheduling.*:Tasks.*:NodeSchedule.*:RealKnock.*:Bridge.*:CheckHealth.*'
# A pattern that no longer matches (a suite renamed) would drop its tests
# without a word: each must select at least one.
IFS=: read -ra patterns <<<"$filter"
for pattern in "${patterns[@]}"; do
  n=$("$build/bin/app_core_tests" --gtest_filter="$pattern" --gtest_list_tests | grep -c '^  ' || true)
  if [ "${n:-0}" -eq 0 ]; then
    echo "no test matches $pattern" >&2
    exit 1
  fi
done
TSAN_OPTIONS="$opts" "$build/bin/app_core_tests" --gtest_filter="$filter"
