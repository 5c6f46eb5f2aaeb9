#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need.
# Safe to run again: only missing packages are fetched.
set -euo pipefail

PACKAGES=(
  # toolchain and test frameworks
  build-essential cmake ninja-build g++ clang libclang-rt-14-dev pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  # the formatter the test command checks the sources with (its version pinned)
  clang-format-14
  # OpenSSL: an independent oracle for tests and benchmarks only
  libssl-dev openssl python3
  # desktop application
  qt6-base-dev qt6-declarative-dev qt6-shadertools-dev libxkbcommon-dev
  qml6-module-qtqml-workerscript qml6-module-qtquick qml6-module-qtqml
  qml6-module-qtqml-models qml6-module-qtquick-window qml6-module-qttest
  libgl1-mesa-dri libglx-mesa0 libegl1 fonts-dejavu-core
  libcurl4-openssl-dev nlohmann-json3-dev
  # headless display, tray host and inspection for the application tests
  xvfb xauth trayer xdotool x11-utils imagemagick
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
