#!/bin/sh
# Builds every libFuzzer target with clang and runs each for SECONDS seconds
# on its seed corpus. Exits non-zero when a target finds a crash, a leak or
# undefined behaviour. Usage: tests/fuzz/run.sh SECONDS
set -eu
secs=${1:?usage: run.sh SECONDS}
root=$(cd "$(dirname "$0")/../.." && pwd)
build="$root/build-fuzz"
jobs=${FUZZ_BUILD_JOBS:-4}
. "$root/scripts/ninja-tree.sh"

# The fuzz_app_* targets need the application core (Qt 6 Core, libcurl);
# FUZZ_APP=OFF leaves them out.
CC=clang CXX=clang++ configure_ninja "$root" "$build" -DZIRUDUZ_FUZZ=ON \
  -DZIRUDUZ_BUILD_APP="${FUZZ_APP:-ON}" -DZIRUDUZ_BUILD_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

# Ninja names each target of the tree as "NAME: phony".
known=$(cmake --build "$build" --target help)
targets=""
for src in "$root"/tests/fuzz/fuzz_*.cpp; do
  t=$(basename "$src" .cpp)
  if printf '%s\n' "$known" | grep -qx "$t: phony"; then
    targets="$targets $t"
  fi
done
# A run with nothing to fuzz must not pass for one that fuzzed.
if [ -z "$targets" ]; then
  echo "!! no fuzz target found in $build" >&2
  exit 1
fi
# shellcheck disable=SC2086
cmake --build "$build" -j"$jobs" --target $targets

status=0
for t in $targets; do
  seeds="$root/tests/fuzz/corpus/$t"
  work="$build/corpus/$t"
  mkdir -p "$work" "$build/findings/$t"
  echo "== $t for ${secs}s"
  # New inputs go to the build tree; the seeds in the source tree stay as they are.
  # The targets drive code that logs every refused input: keep that in a
  # file and show the final statistics, or the report on a finding.
  log="$build/findings/$t.log"
  if UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
      "$build/bin/$t" -max_total_time="$secs" -print_final_stats=1 \
      -artifact_prefix="$build/findings/$t/" "$work" ${seeds:+"$seeds"} >"$log" 2>&1; then
    grep -E '^stat::(number_of_executed_units|peak_rss_mb)' "$log" || true
  else
    grep -v -E '^\[[*+#-]\]' "$log" | tail -n 60 >&2
    echo "!! $t found a problem; see $build/findings/$t/ and $log" >&2
    status=1
  fi
done
exit $status
