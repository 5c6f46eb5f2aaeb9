#!/usr/bin/env bash
# Installs what is missing, builds, and starts the tray application.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# build/ is this script's alone (scripts/test.sh builds in build-test/), so
# neither rebuilds the other's tree; every option is given for the same reason
# as there.
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=Release -DZIRUDUZ_BUILD_APP=ON \
  -DZIRUDUZ_BUILD_TESTS=OFF -DZIRUDUZ_BUILD_BENCH=OFF -DZIRUDUZ_SANITIZE=OFF -DZIRUDUZ_TSAN=OFF \
  -DZIRUDUZ_FUZZ=OFF
if [ -x build/bin/ziruduz ]; then
  exec build/bin/ziruduz "$@"
fi
echo "Built programs:"; ls build/bin
