#!/usr/bin/env bash
# Builds both packages and leaves exactly these two files in build/packages/:
#   kasetron_<version>_amd64.deb         the Linux programs, CPack's DEB generator
#   kasetron-<version>-windows-x64.zip   the Windows programs (mingw-w64 cross build), ZIP
# <version> is project()'s in CMakeLists.txt; packages with the stand-in image add +standin.
# See docs/install.md.
#
#   ./package.sh /path/to/image.bin          packages for the field, with the lock's real firmware
#   ./package.sh --stand-in-image            packages for tests and the virtual lock only
#
# The programs upgrade every older lock with the image built into them, so a package must
# never carry the repository's stand-in image by accident: it would flash made-up firmware
# into a real lock. Further arguments go to both configure steps.
#
# The builds have folders of their own, made afresh each time (build-package/linux and
# build-package/windows): the image named here stays out of the build/ and build-windows/
# that the developer builds and tests in. The Linux programs are hardened with Debian's
# flags (dpkg-buildflags).
set -euo pipefail
caller_dir=$(pwd)
cd "$(dirname "$0")"
repo=$(pwd)
packages=$repo/build/packages
package_builds=$repo/build-package

usage() {
  echo "usage: ./package.sh IMAGE.bin [CMAKE ARGS...]   (the lock's firmware image)" >&2
  echo "       ./package.sh --stand-in-image [CMAKE ARGS...]   (for tests only)" >&2
  exit 2
}

# image_path ARG: the full path of the image file ARG, which may be relative to the caller.
image_path() {
  case $1 in
    -*) usage ;;
    *) (cd "$caller_dir" && realpath -e -- "$1") || usage ;;
  esac
}

# compiler_accepts FLAG: whether the C++ compiler of the Linux build takes FLAG.
compiler_accepts() {
  echo 'int main() { return 0; }' | "${CXX:-c++}" -Werror "$1" -x c++ - -o /dev/null 2>/dev/null
}

# Debian's hardening flags, all of them. Stack clash protection and CET (-fcf-protection) are
# only in dpkg-buildflags from Debian 13 on; where the compiler gives them they are added here.
linux_flags() {
  export DEB_BUILD_MAINT_OPTIONS=hardening=+all
  linux_cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
  linux_ldflags=$(dpkg-buildflags --get LDFLAGS)
  local flag
  for flag in -fstack-clash-protection -fcf-protection; do
    if [[ " $linux_cxxflags " != *" $flag "* ]] && compiler_accepts "$flag"; then
      linux_cxxflags+=" $flag"
    fi
  done
}

# pack BUILD_DIR PRESET [CONFIGURE ARGS...]: configures the preset in BUILD_DIR, made afresh,
# with CXXFLAGS and LDFLAGS as the caller set them, builds the programs, runs cpack and moves
# the package it made into build/packages/.
pack() {
  local build_dir=$1 preset=$2
  shift 2
  rm -rf "$build_dir"
  cmake --preset "$preset" -B "$build_dir" -DKASETRON_BUILD_TESTS=OFF "$@"
  cmake --build "$build_dir"
  cpack --config "$build_dir/CPackConfig.cmake" -B "$build_dir/cpack" "${cpack_args[@]}"
  find "$build_dir/cpack" -maxdepth 1 -type f -exec mv -t "$packages" {} +
}

# package IMAGE [CMAKE ARGS...]: both packages with IMAGE built in; cpack_args as the caller
# set them.
package() {
  local image=$1
  shift
  # dpkg-dev brings dpkg-buildflags and dpkg-shlibdeps (the .deb's dependencies).
  tools/ensure-packages.sh cmake ninja-build g++ libgtest-dev qt6-base-dev g++-mingw-w64-x86-64 dpkg-dev
  linux_flags

  rm -rf "$packages"
  mkdir -p "$packages"
  CXXFLAGS=$linux_cxxflags LDFLAGS=$linux_ldflags \
    pack "$package_builds/linux" default "-DKASETRON_FIRMWARE_IMAGE=$image" "$@"
  CXXFLAGS="" LDFLAGS="" pack "$package_builds/windows" windows-cross "-DKASETRON_FIRMWARE_IMAGE=$image" "$@"
  echo "Packages in build/packages:"
  ls -l "$packages"
}

[ $# -ge 1 ] || usage
case $1 in
  --stand-in-image)
    # Only this asks cpack for the stand-in: its file named as an image is refused like any
    # other build that carries it.
    cpack_args=(-D KASETRON_PACKAGE_STANDIN=ON)
    shift
    package "$repo/firmware/standin-image.bin" "$@"
    ;;
  *)
    cpack_args=()
    image=$(image_path "$1")
    shift
    package "$image" "$@"
    ;;
esac
