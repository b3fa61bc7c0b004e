#!/usr/bin/env bash
# Builds both packages and leaves exactly these two files in build/packages/:
#   kasetron_<version>_amd64.deb         the Linux build (preset default), CPack's DEB generator
#   kasetron-<version>-windows-x64.zip   the mingw-w64 cross build (preset windows-cross), ZIP
# The version is project()'s in CMakeLists.txt; packages with the stand-in image add +standin.
# See docs/install.md.
#
#   ./package.sh /path/to/image.bin      packages for the field, with the lock's real firmware
#   ./package.sh --stand-in-image        packages for tests and the virtual lock only
#
# The programs upgrade every older lock with the image built into them, so a package must
# never carry the repository's stand-in image by accident: it would flash made-up firmware
# into a real lock. Further arguments go to both configure steps.
set -euo pipefail
cd "$(dirname "$0")"
repo=$(pwd)
packages=$repo/build/packages

usage() {
  echo "usage: ./package.sh IMAGE.bin [CMAKE ARGS...]   (the lock's firmware image)" >&2
  echo "       ./package.sh --stand-in-image [CMAKE ARGS...]   (for tests only)" >&2
  exit 2
}

[ $# -ge 1 ] || usage
cpack_args=()
case $1 in
  --stand-in-image)
    image=$repo/firmware/standin-image.bin
    cpack_args=(-D KASETRON_PACKAGE_STANDIN=ON)
    ;;
  -*) usage ;;
  *) image=$(realpath -e -- "$1") || usage ;;
esac
shift
set -- "-DKASETRON_FIRMWARE_IMAGE=$image" "$@"

# dpkg-dev brings dpkg-shlibdeps, which computes the .deb's dependencies.
tools/ensure-packages.sh cmake ninja-build g++ libgtest-dev qt6-base-dev g++-mingw-w64-x86-64 dpkg-dev

# pack PRESET BUILD_DIR [CONFIGURE ARGS...]: configures and builds the preset, runs cpack in
# a fresh folder of the build and moves the package it made into build/packages/.
pack() {
  local preset=$1 build_dir=$repo/$2
  shift 2
  cmake --preset "$preset" "$@"
  cmake --build --preset "$preset"
  local staging=$build_dir/cpack
  rm -rf "$staging"
  cpack --config "$build_dir/CPackConfig.cmake" -B "$staging" "${cpack_args[@]}"
  find "$staging" -maxdepth 1 -type f -exec mv -t "$packages" {} +
}

rm -rf "$packages"
mkdir -p "$packages"
pack default build "$@"
pack windows-cross build-windows "$@"
echo "Packages in build/packages:"
ls -l "$packages"
