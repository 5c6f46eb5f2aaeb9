#!/usr/bin/env bash
# Installs what is missing, then builds and runs the whole test suite:
#   1. a normal build, every suite (the application's on a virtual display);
#   2. a Debug build under AddressSanitizer and UndefinedBehaviorSanitizer,
#      every suite again;
#   3. the application core's pool and model tests under ThreadSanitizer;
#   4. every fuzz target for a short bounded run (FUZZ_SECONDS, default 10);
#   5. the library, the client and dozeri cross-built for Windows and their
#      tests run under wine (ZIRUDUZ_WINDOWS_TESTS=0 leaves this out).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

export XDG_RUNTIME_DIR="$(mktemp -d)"; chmod 700 "$XDG_RUNTIME_DIR"
export QT_QPA_PLATFORM=xcb
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Qt and Mesa keep process-lifetime caches that LeakSanitizer reports as leaks.
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
jobs=$(nproc 2>/dev/null || echo 2)

stage() { echo; echo "== $* (at ${SECONDS}s)"; }

run_suite() {
  local dir=$1
  xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
    ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 300
}

stage "normal build"
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
run_suite build

stage "sanitizer build (ASan + UBSan)"
bash scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DZIRUDUZ_SANITIZE=ON -DZIRUDUZ_BUILD_BENCH=OFF
run_suite build-asan

stage "thread sanitizer: pool and model"
TSAN_BUILD_JOBS=$jobs bash scripts/tsan.sh build-tsan

if command -v clang++ >/dev/null; then
  stage "fuzz targets, ${FUZZ_SECONDS:-10}s each"
  FUZZ_BUILD_JOBS=$jobs bash tests/fuzz/run.sh "${FUZZ_SECONDS:-10}"
fi

if [ "${ZIRUDUZ_WINDOWS_TESTS:-1}" != 0 ]; then
  stage "Windows cross build, tests under wine"
  JOBS=$jobs bash scripts/windows-test.sh build-win
fi

stage "all suites passed"
