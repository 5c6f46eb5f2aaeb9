#!/usr/bin/env bash
# Installs what is missing, then builds and runs the whole test suite twice:
# a normal build, and a Debug build under AddressSanitizer and
# UndefinedBehaviorSanitizer. The application tests run on a virtual display.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

export XDG_RUNTIME_DIR="$(mktemp -d)"; chmod 700 "$XDG_RUNTIME_DIR"
export QT_QPA_PLATFORM=xcb
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Qt and Mesa keep process-lifetime caches that LeakSanitizer reports as leaks.
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
jobs=$(nproc 2>/dev/null || echo 2)

run_suite() {
  local dir=$1
  xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
    ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 300
}

echo "== normal build"
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
run_suite build

echo "== sanitizer build (ASan + UBSan)"
bash scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DZIRUDUZ_SANITIZE=ON -DZIRUDUZ_BUILD_BENCH=OFF
run_suite build-asan

if command -v clang++ >/dev/null && [ -x tests/fuzz/run.sh ]; then
  echo "== fuzz targets (short bounded runs)"
  bash tests/fuzz/run.sh "${FUZZ_SECONDS:-30}"
fi
echo "== all suites passed"
