# Sourced, not run: configure_ninja, which every script that configures a
# build tree calls. POSIX sh, since tests/fuzz/run.sh is.
#
# Every tree is a Ninja tree: Make regenerates the QML cache and compiles
# its objects again on each build of an unchanged tree, Ninja does nothing.

# configure_ninja SOURCE_DIR BUILD_DIR [cmake options...]
# Configures BUILD_DIR with Ninja. A tree that another generator made
# refuses Ninja ("Does not match the generator used previously"), and an
# existing cache ignores CMAKE_GENERATOR, so such a tree starts afresh;
# any other keeps its cache, which --fresh would throw away.
configure_ninja() {
  if ! command -v ninja >/dev/null 2>&1; then
    echo "ninja is missing (Debian package ninja-build): run scripts/setup.sh" >&2
    return 1
  fi
  _ninja_src=$1 _ninja_dir=$2
  shift 2
  if [ -f "$_ninja_dir/CMakeCache.txt" ] &&
      ! grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' "$_ninja_dir/CMakeCache.txt"; then
    set -- --fresh "$@"
  fi
  cmake -G Ninja -S "$_ninja_src" -B "$_ninja_dir" "$@"
}
