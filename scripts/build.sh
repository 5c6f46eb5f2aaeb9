#!/usr/bin/env bash
# Configures and builds one tree: scripts/build.sh DIR [cmake options...]
# JOBS sets the build's parallelism (default: the number of processors).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/ninja-tree.sh
dir=$1; shift
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
configure_ninja . "$dir" "$@" >"$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; exit 1; }
cmake --build "$dir" -j "$jobs"
