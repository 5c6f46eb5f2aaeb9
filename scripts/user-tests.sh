#!/usr/bin/env bash
# Runs the test programs that look at file owners (the rc file's and key
# files' rules, the saved arguments, the application's knocks) as an
# ordinary user, so that a test that only passes for root cannot come back.
# For root only: it starts the tests as that user with runuser. Each test
# runs in a process of its own, as under ctest, but the programs are started
# directly: ctest would write into the build tree, which root owns.
#   scripts/user-tests.sh [BUILD_DIR]   (default: build-test)
# TEST_USER names the user (default: nobody); JOBS the parallelism.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/ninja-tree.sh
build=${1:-build-test}
user=${TEST_USER:-nobody}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
programs=(client_config_tests client_knock_tests app_core_tests)

[ "$(id -u)" -eq 0 ] || { echo "scripts/user-tests.sh starts the tests as $user: run it as root" >&2; exit 1; }
as_user() { runuser -u "$user" -- "$@"; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
# The user's own temporary, runtime and home directories.
mine="$work/user"
mkdir -p "$mine/tmp" "$mine/run" "$mine/home"
chown -R "$user" "$mine"
chmod -R 700 "$mine"

# The programs read files of the checkout by their absolute paths (expected
# texts, test data, helper scripts) and start bin/dozeri. When the user
# cannot reach them there (a checkout below root's home, say), the checkout
# is copied where it can and the programs are built in the copy.
src=$PWD
bin="$src/$build/bin"
reachable() {
  as_user test -r "$src/tests/client_config/golden/usage.txt" -a -r "$src/tests/app/https_recorder.py" \
    -a -x "$bin/dozeri" || return 1
  for p in "${programs[@]}"; do as_user test -x "$bin/$p" || return 1; done
}
if ! reachable; then
  echo "== $user cannot reach $src/$build: building the test programs in a copy"
  src="$work/src"
  mkdir "$src"
  tar -C "$PWD" --exclude='./build*' --exclude='./.git' -cf - . | tar -C "$src" -xf -
  configure_ninja "$src" "$src/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZIRUDUZ_BUILD_APP=ON \
    -DZIRUDUZ_BUILD_TESTS=ON -DZIRUDUZ_BUILD_BENCH=OFF -DZIRUDUZ_SANITIZE=OFF -DZIRUDUZ_TSAN=OFF \
    -DZIRUDUZ_FUZZ=OFF >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; exit 1; }
  cmake --build "$src/build" -j "$jobs" --target "${programs[@]}"
  chmod -R a+rX "$src"
  bin="$src/build/bin"
  reachable || { echo "$user cannot reach the copy in $src either" >&2; exit 1; }
fi

status=0
cd "$mine/tmp"
for p in "${programs[@]}"; do
  mapfile -t tests < <(as_user "$bin/$p" --gtest_list_tests |
    awk '/^[^ ]/ { suite = $1 } /^  [^ ]/ { print suite $1 }')
  if [ ${#tests[@]} -eq 0 ]; then
    echo "!! $p lists no test" >&2
    status=1
    continue
  fi
  out="$work/out/$p"
  mkdir -p "$out"
  for i in "${!tests[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
    (
      rc=0
      as_user env -u DISPLAY HOME="$mine/home" TMPDIR="$mine/tmp" XDG_RUNTIME_DIR="$mine/run" \
        USER="$user" LOGNAME="$user" \
        timeout 300 "$bin/$p" --gtest_filter="${tests[$i]}" >"$out/$i.log" 2>&1 || rc=$?
      echo "$rc" >"$out/$i.rc"
    ) &
  done
  wait
  failed=() skipped=()
  for i in "${!tests[@]}"; do
    if [ "$(cat "$out/$i.rc")" != 0 ]; then
      failed+=("${tests[$i]}")
      echo "---- $p --gtest_filter=${tests[$i]} as $user"
      cat "$out/$i.log"
    elif grep -q '^\[  SKIPPED \] ' "$out/$i.log"; then
      skipped+=("${tests[$i]}")
    fi
  done
  echo "$p as $user: ${#tests[@]} tests, ${#failed[@]} failed, ${#skipped[@]} skipped${skipped:+: ${skipped[*]}}"
  [ ${#failed[@]} -eq 0 ] || status=1
done
exit $status
