#!/usr/bin/env bash
# Fails when a C++ source of the tree differs from what the format file
# (.clang-format) makes of it. The formatter's version is pinned: another
# version formats some constructs differently.
#   scripts/check-format.sh          (scripts/check-format.sh --fix rewrites)
set -euo pipefail
cd "$(dirname "$0")/.."
formatter=clang-format-14
command -v "$formatter" >/dev/null || { echo "$formatter is missing: run scripts/setup.sh" >&2; exit 1; }
# The tracked sources when this is a checkout, else every source outside
# the build trees.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files '*.cpp' '*.h')
else
  mapfile -t files < <(find . -path './build*' -prune -o \( -name '*.cpp' -o -name '*.h' \) -print | sort)
fi
if [ "${1:-}" = --fix ]; then
  "$formatter" -i "${files[@]}"
else
  "$formatter" --dry-run --Werror "${files[@]}"
fi
