#!/usr/bin/env bash
# Runs the library's and the knock client's test programs under valgrind
# memcheck: any invalid access, use of uninitialised memory, or a definite
# or indirect leak fails the run. By hand; the build has no sanitizers.
#   scripts/valgrind.sh [BUILD_DIR]   (default: build-valgrind)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/ninja-tree.sh
build=${1:-build-valgrind}
jobs=${VALGRIND_BUILD_JOBS:-4}
programs=(primitives_test lib_test client_config_tests client_knock_tests)

configure_ninja . "$build" -DCMAKE_BUILD_TYPE=Debug -DZIRUDUZ_BUILD_APP=OFF -DZIRUDUZ_BUILD_TESTS=ON \
  -DZIRUDUZ_BUILD_BENCH=OFF -DZIRUDUZ_SANITIZE=OFF -DZIRUDUZ_TSAN=OFF -DZIRUDUZ_FUZZ=OFF \
  >"$build.configure.log" 2>&1 || { cat "$build.configure.log"; exit 1; }
cmake --build "$build" -j "$jobs" --target "${programs[@]}"
rm -f "$build"/valgrind-*.log

# A test that runs the console program with standard input closed cannot
# run it under valgrind: valgrind's own descriptors take the place of
# standard input in the child. It runs with the child outside valgrind.
closed_stdin='Process.PromptFailsAtOnceWithoutConsole'

status=0
run() { # NAME TRACE_CHILDREN PROGRAM ARGS...
  local name=$1 trace=$2; shift 2
  echo "== $name"
  if ! valgrind --tool=memcheck --leak-check=full --errors-for-leak-kinds=definite,indirect \
      --error-exitcode=1 --trace-children="$trace" --log-file="$build/valgrind-$name.%p.log" \
      "$@" >"$build/valgrind-$name.out" 2>&1; then
    echo "!! $name: see $build/valgrind-$name.out and $build/valgrind-$name.*.log" >&2
    status=1
  fi
  local logs bad
  logs=$(ls "$build"/valgrind-"$name".*.log | wc -l)
  # A child that a test kills, or that leaves valgrind through exec, ends
  # without a summary; only a summary with errors counts against the run.
  bad=$(grep -l 'ERROR SUMMARY: [1-9]' "$build"/valgrind-"$name".*.log | wc -l)
  echo "   $logs processes checked, $bad with errors; $(grep -E '^\[  (PASSED|FAILED)' "$build/valgrind-$name.out" | tr '\n' ' ')"
}
for p in primitives_test lib_test client_config_tests; do
  # Child processes (the tests start helper programs) are checked too.
  run "$p" yes "$build/bin/$p" --gtest_brief=1
done
run client_knock_tests yes "$build/bin/client_knock_tests" --gtest_brief=1 --gtest_filter="-$closed_stdin"
run client_knock_closed_stdin no "$build/bin/client_knock_tests" --gtest_brief=1 --gtest_filter="$closed_stdin"
exit $status
