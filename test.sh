#!/usr/bin/env bash
# Installs the Debian packages that are missing, builds with warnings as errors and runs
# every test through ctest.
set -euo pipefail
cd "$(dirname "$0")"

packages=(cmake ninja-build g++ libgtest-dev qt6-base-dev xvfb xauth wine wine64 g++-mingw-w64-x86-64)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

cmake --preset default -DKASETRON_WERROR=ON
cmake --build --preset default
ctest --preset default

# The Windows programs, cross-built and run under Wine; SKIPPED (never passed) where Wine
# cannot run.
tests/windows/run-wine-tests.sh
