#!/usr/bin/env bash
# Installs what is missing, builds, and starts the tray application.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=Release -DZIRUDUZ_BUILD_TESTS=OFF -DZIRUDUZ_BUILD_BENCH=OFF
if [ -x build/bin/ziruduz ]; then
  exec build/bin/ziruduz "$@"
fi
echo "Built programs:"; ls build/bin
