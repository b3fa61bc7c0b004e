#!/usr/bin/env bash
# Installs the Debian packages that are missing, builds with warnings as errors and runs
# every test through ctest, then kasetron-cli through real kernel drivers in a QEMU guest,
# then a short run of each fuzzer, then builds the packages and checks them, then the
# Windows programs under Wine, the window among them, and the MSI installed there. At the end
# it prints each step's wall time, also when a step failed.
set -euo pipefail
cd "$(dirname "$0")"

step_times=()
run_started=$SECONDS

# step NAME COMMAND...: runs one step and keeps its wall time for the summary.
step() {
  local name=$1 started=$SECONDS status=0
  shift
  "$@" || status=$?
  step_times+=("$(printf '  %-32s %4d s%s' "$name" $((SECONDS - started)) "$([ "$status" -eq 0 ] || echo "  (failed: $status)")")")
  return "$status"
}

print_step_times() {
  echo "Step times:"
  printf '%s\n' "${step_times[@]}"
  printf '  %-32s %4d s\n' "whole run" $((SECONDS - run_started))
}
# What one step makes for a later one and no one keeps: the Wine prefix of the first Wine step.
run_scratch=$(mktemp -d "${TMPDIR:-/tmp}/kasetron-test.XXXXXX")
debian_root_job=""
finish() {
  print_step_times
  if [ -n "$debian_root_job" ]; then
    kill -TERM -- "-$debian_root_job" 2>/dev/null || true
    wait "$debian_root_job" 2>/dev/null || true
  fi
  rm -rf "$run_scratch"
}
trap finish EXIT

install_packages() {
  tools/ensure-packages.sh cmake ninja-build g++ libgtest-dev nlohmann-json3-dev qt6-base-dev libxcb1-dev pkgconf xvfb xauth fonts-liberation \
    wine wine64 g++-mingw-w64-x86-64 xdotool imagemagick dbus at-spi2-core python3-pyatspi clang libclang-rt-14-dev \
    dpkg-dev zip lintian devscripts debootstrap desktop-file-utils man-db file unzip bsdutils cmark-gfm python3 tidy \
    qemu-system-x86 busybox-static osslsigncode wixl msitools softhsm2 libengine-pkcs11-openssl opensc ccache
}

# Every build of the run goes through one compiler cache, kept in build-ccache. The tests'
# build compiles the programs' code with the .deb's own flags (packaging/linux-flags.sh), so
# ./package.sh's Linux build, in a folder at the same depth, takes those objects from the cache
# instead of compiling them again; a second run takes nearly everything from it. The cache
# keys on what is compiled, never on the folder (CCACHE_NOHASHDIR): that only leaves debug
# information naming the other folder, stripped from the packages. The reproducibility
# check builds without the cache.
# In depend mode a miss costs the compile and little more (the compiler's own dependency list
# keys the cache, nothing is preprocessed twice): on a fresh machine almost every compile is one.
export CMAKE_CXX_COMPILER_LAUNCHER=ccache CCACHE_DIR=$PWD/build-ccache CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1 CCACHE_DEPEND=1
# shellcheck source=packaging/linux-flags.sh
source packaging/linux-flags.sh

# Inside a step errexit does not hold (the step's status is being tested): chain with &&.
build() {
  linux_flags &&
    cmake --preset default -DKASETRON_WERROR=ON -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
      "-DCMAKE_CXX_FLAGS=$linux_cxxflags" "-DCMAKE_EXE_LINKER_FLAGS=$linux_ldflags" &&
    cmake --build --preset default
}

# Each fuzzer for a few seconds from its kept inputs (docs/fuzzing.md; ./fuzz.sh runs longer).
fuzz() {
  cmake --preset fuzz -DKASETRON_WERROR=ON && cmake --build --preset fuzz && ctest --preset fuzz
}

step "Debian packages" install_packages
step "build" build
# Most tests wait on a pseudo-terminal or a timer rather than on the processor: twice as many
# at once as there are cores.
step "ctest" ctest --preset default -j "$(($(nproc) * 2))"

# kasetron-cli in a Linux guest under QEMU, through the kernel's own ftdi_sio and 8250 drivers
# (docs/hardware.md). SKIPPED where QEMU cannot run, which CI does not accept.
guest_checks=0
step "QEMU guest: real drivers" tests/hardware/run-guest-tests.py || guest_checks=$?

# The fresh Debian 12 root that the package tests install the .deb into waits mostly on the
# network, and the fuzzers run for a fixed time whatever else runs: it is made meanwhile. Made
# during the build or the tests, its unpacking slowed the one and the lock's timing in the
# other. The package tests wait for it, or make it themselves where this failed; its output
# is theirs to report.
setsid tests/packages/fresh-debian.sh prepare >"$run_scratch/debian-root.log" 2>&1 &
debian_root_job=$!
step "fuzzers" fuzz

# Both packages, made by ./package.sh and checked as a user gets them (docs/install.md). A
# failure here ends the run only after the steps below have run too.
package_checks=0
step "packages" tests/packages/run-package-tests.sh --stand-in-image -DKASETRON_WERROR=ON || package_checks=$?

# The Windows programs, cross-built and run under Wine; the window on an X server of its own,
# driven with xdotool; then the MSI, installed, upgraded and removed with msiexec. SKIPPED
# (never passed) where Wine cannot run. The programs are those of the zip, from the cross build
# ./package.sh configured, which the Wine steps add their probes to (their own build-windows
# only where that build is missing). The first step's new Wine prefix is copied for the others.
export KASETRON_WINE_TEMPLATE=$run_scratch/wine-prefix
export KASETRON_WINDOWS_BUILD=$PWD/build-package-windows
[ -f "$KASETRON_WINDOWS_BUILD/build.ninja" ] || KASETRON_WINDOWS_BUILD=$PWD/build-windows
wine_checks=0
step "Wine: lock link, kasetron-cli" tests/windows/run-wine-tests.sh || wine_checks=$?
step "Wine: window" tests/windows/run-wine-window-tests.sh || wine_checks=$?
step "Wine: MSI install" tests/windows/run-msi-tests.sh || wine_checks=$?

[ "$guest_checks" -eq 0 ] && [ "$package_checks" -eq 0 ] && [ "$wine_checks" -eq 0 ]
