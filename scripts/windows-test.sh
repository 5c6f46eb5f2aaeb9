#!/usr/bin/env bash
# Cross-builds the message library, the knock client, dozeri.exe and their
# test programs for Windows x86-64 with mingw-w64, then runs the tests under
# wine. The desktop application is not part of it (no Qt for mingw here).
#   scripts/windows-test.sh [build-dir]      (default build-win)
# JOBS sets the build's parallelism (default: the number of processors).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/ninja-tree.sh
dir=${1:-build-win}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}

packages=(g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev libgcrypt-mingw-w64-dev
          wine64 googletest cmake ninja-build)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "== installing ${missing[*]}"
  sudo_cmd=(); [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# A wine prefix of the build's own, made once and quietly, before the build:
# test discovery already runs the test programs under wine.
export WINEDEBUG=-all
export WINEPREFIX="$PWD/$dir/wineprefix"
wine=$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
# One wine server for the whole run rather than one per test program start,
# started before wineboot so that it is the one everything uses; ended when
# the script ends, however it ends.
mkdir -p "$WINEPREFIX"
"$wineserver" -p
trap '"$wineserver" -k >/dev/null 2>&1 || true' EXIT
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "== wineboot"
  "$wine" wineboot -i >/dev/null 2>&1 || true
else
  # The prefix's services start with the first program of a new server; when
  # the build's test discoveries, several at once, are that first program,
  # one of them may outlast its discovery time-out. Start them here.
  "$wine" wineboot >/dev/null 2>&1 || true
fi

echo "== configure $dir"
configure_ninja . "$dir" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZIRUDUZ_BUILD_APP=OFF -DZIRUDUZ_BUILD_BENCH=OFF >/dev/null
echo "== build"
cmake --build "$dir" -j "$jobs"

echo "== tests under wine"
log="$dir/ctest-wine.log"
set +e
# A wine process now and then never ends (seen three times in some 1900 test
# starts, on tests of every kind, one that only computes among them, and
# never again on a rerun): a test that times out gets one more run, and only
# a second time-out counts.
ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$jobs" --timeout 300 \
  --repeat after-timeout:2 >"$log" 2>&1
rc=$?
# Now and then wine fails to start a program at all (seen on tests that only
# compute, never twice in a row): it fails at once and prints nothing, not
# even the "Running main()" line that every test program prints first. When
# every failure is of that kind, those tests get one more run, and only a
# second failure counts; a test that printed anything is never run again.
never_started() { # test number: whether its program printed nothing
  awk -v want="$1" '
    $0 ~ "^" want "/[0-9]+ Test: " { inside = 1; next }
    inside && /^Output:/ { getline; getline; found = ($0 == "<end of output>"); exit }
    END { exit found ? 0 : 1 }' "$dir/Testing/Temporary/LastTest.log"
}
if [ $rc -ne 0 ] && [ -s "$dir/Testing/Temporary/LastTestsFailed.log" ]; then
  all_unstarted=1
  while IFS=: read -r num _; do
    never_started "$num" || all_unstarted=0
  done <"$dir/Testing/Temporary/LastTestsFailed.log"
  if [ $all_unstarted -eq 1 ]; then
    echo "== wine started no program for: $(cut -d: -f2- "$dir/Testing/Temporary/LastTestsFailed.log" | paste -sd, -); once more"
    ctest --test-dir "$dir" --output-on-failure --rerun-failed -j "$jobs" --timeout 300 \
      --repeat after-timeout:2 >>"$log" 2>&1
    rc=$?
  fi
fi
set -e
# On failure the failing tests' output; always the closing summary.
if [ $rc -ne 0 ]; then
  grep -E "\*\*\*(Failed|Timeout|Exception)|Not Run" "$log" || true
fi
grep -E "tests passed|tests failed" "$log" | tail -1
grep -A50 "The following tests" "$log" | head -60 || true
exit $rc
