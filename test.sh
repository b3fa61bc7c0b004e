#!/usr/bin/env bash
# Installs the Debian packages that are missing, builds with warnings as errors and runs
# every test through ctest, then builds both packages and checks them, then a short run of
# each fuzzer, then the Windows programs under Wine, the window among them.
set -euo pipefail
cd "$(dirname "$0")"

tools/ensure-packages.sh cmake ninja-build g++ libgtest-dev qt6-base-dev xvfb xauth fonts-liberation \
  wine wine64 g++-mingw-w64-x86-64 xdotool imagemagick clang libclang-rt-14-dev \
  dpkg-dev lintian devscripts debootstrap desktop-file-utils man-db file unzip bsdutils

cmake --preset default -DKASETRON_WERROR=ON
cmake --build --preset default
ctest --preset default -j2

# Both packages, made by ./package.sh and checked as a user gets them (docs/install.md). A
# failure here ends the run only after the steps below have run too.
package_checks=0
tests/packages/run-package-tests.sh --stand-in-image -DKASETRON_WERROR=ON || package_checks=$?

# Each fuzzer for a few seconds from its kept inputs (docs/fuzzing.md; ./fuzz.sh runs longer).
cmake --preset fuzz -DKASETRON_WERROR=ON
cmake --build --preset fuzz
ctest --preset fuzz

# The Windows programs, cross-built and run under Wine; the window on an X server of its own,
# driven with xdotool. SKIPPED (never passed) where Wine cannot run.
wine_checks=0
tests/windows/run-wine-tests.sh || wine_checks=$?
tests/windows/run-wine-window-tests.sh || wine_checks=$?

[ "$package_checks" -eq 0 ] && [ "$wine_checks" -eq 0 ]
