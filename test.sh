#!/usr/bin/env bash
# Installs the Debian packages that are missing, builds with warnings as errors and runs
# every test through ctest, then the Windows programs under Wine.
set -euo pipefail
cd "$(dirname "$0")"

tools/ensure-packages.sh cmake ninja-build g++ libgtest-dev qt6-base-dev xvfb xauth fonts-liberation \
  wine wine64 g++-mingw-w64-x86-64

cmake --preset default -DKASETRON_WERROR=ON
cmake --build --preset default
ctest --preset default -j2

# The Windows programs, cross-built and run under Wine; SKIPPED (never passed) where Wine
# cannot run.
tests/windows/run-wine-tests.sh
