#!/usr/bin/env bash
# Installs what is missing, then builds and runs the whole test suite:
#   0. every C++ source as the format file has it (scripts/check-format.sh);
#   1. a normal build in build-test/ (build/ is scripts/run.sh's), built
#      once more to see that an unchanged tree has nothing to do, every
#      suite (the application's on a virtual display);
#      run as root, the test programs that look at file owners once more as
#      an ordinary user (scripts/user-tests.sh);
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
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
export JOBS=$jobs

stage() { echo; echo "== $* (at ${SECONDS}s)"; }

# A suite that finds no test fails: a tree configured without tests must not
# pass for a tested one.
run_suite() {
  local dir=$1
  xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
    ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$jobs" --timeout 300
}

stage "source format"
bash scripts/check-format.sh

# Every option is given, so that a tree configured otherwise by hand is set
# back rather than kept as its cache has it.
stage "normal build"
bash scripts/build.sh build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZIRUDUZ_BUILD_APP=ON \
  -DZIRUDUZ_BUILD_TESTS=ON -DZIRUDUZ_BUILD_BENCH=ON -DZIRUDUZ_SANITIZE=OFF -DZIRUDUZ_TSAN=OFF \
  -DZIRUDUZ_FUZZ=OFF
# A build of the unchanged tree must have nothing to do: a step that runs on
# every build (a generated file that is never up to date) costs each run of
# scripts/run.sh its time again. `ninja -n` cannot tell: the CONFIGURE_DEPENDS
# globs make it name their re-check every time.
again=$(cmake --build build-test -j "$jobs" 2>&1) || { printf '%s\n' "$again"; exit 1; }
if [ "$(printf '%s\n' "$again" | tail -n 1)" != "ninja: no work to do." ]; then
  printf '%s\n' "$again"
  echo "!! a second build of the unchanged build-test/ did work (above); it must end with \"ninja: no work to do.\"" >&2
  exit 1
fi
run_suite build-test

if [ "$(id -u)" -eq 0 ]; then
  stage "tests as an ordinary user"
  bash scripts/user-tests.sh build-test
fi

stage "sanitizer build (ASan + UBSan)"
bash scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DZIRUDUZ_BUILD_APP=ON \
  -DZIRUDUZ_BUILD_TESTS=ON -DZIRUDUZ_BUILD_BENCH=OFF -DZIRUDUZ_SANITIZE=ON -DZIRUDUZ_TSAN=OFF \
  -DZIRUDUZ_FUZZ=OFF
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
