#!/usr/bin/env bash
# Builds the packages and leaves exactly these three files in build/packages/:
#   kasetron_<version>_amd64.deb         the Linux programs, CPack's DEB generator
#   kasetron-<version>-windows-x64.zip   the Windows programs (mingw-w64 cross build), ZIP
#   kasetron-<version>-x64.msi           the same Windows programs as a Windows Installer
#                                        package (wixl, packaging/windows/build-msi.sh)
# <version> is project()'s in CMakeLists.txt; packages with the stand-in image add +standin.
# See docs/install.md.
#
#   ./package.sh /path/to/image.bin          packages for the field, with the lock's real firmware
#   ./package.sh --stand-in-image            packages for tests and the virtual lock only
#   ./package.sh --check-reproducible [IMAGE]
#                                            packages HEAD in two clones, at other paths and
#                                            times, and compares (the stand-in unless IMAGE)
#
# The programs upgrade every older lock with the image built into them, so a package must
# never carry the repository's stand-in image by accident: it would flash made-up firmware
# into a real lock. Further arguments go to both configure steps.
#
# The builds have folders of their own, made afresh each time (build-package-linux and
# build-package-windows): the image named here stays out of the build/ and build-windows/
# that the developer builds and tests in. Each builds what its package carries and nothing
# else. The Windows one is configured with the Wine tests' two probes, which it does not
# build: test.sh's Wine steps add them and test the very programs of the zip, without a
# second cross build. The Linux programs are hardened with Debian's flags (dpkg-buildflags),
# and every build path is mapped away and every date taken from the last commit
# (SOURCE_DATE_EPOCH), so the same commit gives the same bytes.
set -euo pipefail
# The .deb's members take their modes from files made here: the same whatever the caller's mask.
umask 022
caller_dir=$(pwd)
cd "$(dirname "$0")"
repo=$(pwd)
# The signing options and the functions that sign, for a release signed with a certificate.
source packaging/windows/sign.sh
# linux_flags: the Linux programs' hardening flags.
source packaging/linux-flags.sh
packages=$repo/build/packages
package_builds=$repo/build-package

usage() {
  echo "usage: ./package.sh IMAGE.bin [CMAKE ARGS...]   (the lock's firmware image)" >&2
  echo "       ./package.sh --stand-in-image [CMAKE ARGS...]   (for tests only)" >&2
  echo "       ./package.sh --check-reproducible [IMAGE.bin]   (packages HEAD twice and compares)" >&2
  echo "signing: ./package.sh IMAGE.bin --sign-pkcs12 FILE | --sign-pkcs11-module MODULE --sign-pkcs11-uri URI" >&2
  echo "         [--timestamp-url URL] [--sign-ca-file FILE]; the password in the file KASETRON_SIGN_PASSWORD_FILE names" >&2
  exit 2
}

# image_path ARG: the full path of the image file ARG, which may be relative to the caller.
image_path() {
  case $1 in
    -*) usage ;;
    *) (cd "$caller_dir" && realpath -e -- "$1") || usage ;;
  esac
}

# pack BUILD_DIR PRESET [CONFIGURE ARGS...]: configures the preset in BUILD_DIR, made afresh,
# with CXXFLAGS and LDFLAGS as the caller set them, builds what the package carries
# (cmake/Packaging.cmake), runs cpack and moves the package it made into build/packages/.
pack() {
  local build_dir=$1 preset=$2
  shift 2
  rm -rf "$build_dir"
  cmake --preset "$preset" -B "$build_dir" "$@"
  cmake --build "$build_dir" --target package-contents
  cpack --config "$build_dir/CPackConfig.cmake" -B "$build_dir/cpack" "${cpack_args[@]}"
  find "$build_dir/cpack" -maxdepth 1 -type f -exec mv -t "$packages" {} +
}

# windows_installer: the MSI of the programs the zip carries, with the zip's version (+standin
# included, which the MSI's product name and code then tell apart), beside it in
# build/packages. The programs are taken out of the zip into build-package-windows/programs,
# from which the MSI is built: in a signed release they come signed (cpack signs them as it
# packs the zip), and the MSI is signed after.
windows_installer() {
  local zip programs=$package_builds-windows/programs package_version
  zip=$(find "$packages" -maxdepth 1 -name 'kasetron-*-windows-x64.zip')
  package_version=${zip##*/kasetron-}
  package_version=${package_version%-windows-x64.zip}
  rm -rf "$programs"
  unzip -q "$zip" -d "$programs"
  packaging/windows/build-msi.sh "$programs" "$package_version" "$packages/kasetron-$package_version-x64.msi"
}

# package IMAGE [CMAKE ARGS...]: the packages with IMAGE built in; cpack_args as the caller
# set them.
package() {
  local image=$1
  shift
  # dpkg-dev brings dpkg-buildflags and dpkg-shlibdeps (the .deb's dependencies); zip repacks
  # the Windows zip in a fixed order; wixl and msitools make the MSI from what unzip takes out
  # of the zip; cmark-gfm and python3 make the help pages, which every package carries.
  tools/ensure-packages.sh cmake ninja-build g++ libgtest-dev nlohmann-json3-dev qt6-base-dev libxcb1-dev pkgconf g++-mingw-w64-x86-64 dpkg-dev zip \
    unzip wixl msitools cmark-gfm python3

  SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null ||
    dpkg-parsechangelog -l packaging/debian/changelog -S Timestamp)}
  export SOURCE_DATE_EPOCH
  linux_flags

  rm -rf "$packages"
  mkdir -p "$packages"
  CXXFLAGS=$linux_cxxflags LDFLAGS=$linux_ldflags \
    pack "$package_builds-linux" default -DKASETRON_BUILD_TESTS=OFF -DKASETRON_REQUIRE_HELP_PAGES=ON \
    "-DKASETRON_FIRMWARE_IMAGE=$image" "$@"
  CXXFLAGS="-ffile-prefix-map=$repo=." LDFLAGS="" \
    pack "$package_builds-windows" windows-cross -DKASETRON_BUILD_TESTS=ON -DKASETRON_REQUIRE_HELP_PAGES=ON \
    "-DKASETRON_FIRMWARE_IMAGE=$image" "$@"
  windows_installer
  # The MSI is built from the zip's programs, which cpack signed when asked: only it is left.
  sign_files "$packages"/kasetron-*-x64.msi
  echo "Packages in build/packages, with the SHA-256 to publish beside them:"
  (cd "$packages" && sha256sum -- *)
}

# --- The reproducibility check ----------------------------------------------------------------
# describe_difference FIRST SECOND: what differs between two packages of the same name.
describe_difference() {
  local first=$1 second=$2 unpacked
  unpacked=$(mktemp -d "${TMPDIR:-/tmp}/kasetron-difference.XXXXXX")
  case $first in
    *.deb)
      diff <(ar tv "$first"; dpkg-deb -c "$first") <(ar tv "$second"; dpkg-deb -c "$second") | head -n 20 || true
      dpkg-deb -R "$first" "$unpacked/first"
      dpkg-deb -R "$second" "$unpacked/second"
      ;;
    *.zip)
      diff <(unzip -Z -v "$first" | tail -n +2) <(unzip -Z -v "$second" | tail -n +2) | head -n 20 || true
      unzip -q "$first" -d "$unpacked/first"
      unzip -q "$second" -d "$unpacked/second"
      ;;
    *.msi)
      # The tables and the summary information, then the files of the cabinet. msidiff writes
      # the tables' binary data into the current folder.
      (cd "$unpacked" && msidiff "$first" "$second") | head -n 20 || true
      msiextract -C "$unpacked/first" "$first" >/dev/null
      msiextract -C "$unpacked/second" "$second" >/dev/null
      ;;
  esac
  diff -rq "$unpacked/first" "$unpacked/second" | sed "s|$unpacked/||g" | head -n 20 || true
  rm -rf "$unpacked"
}

# compare_packagings FIRST_DIR SECOND_DIR: true when both hold the same files, byte for byte.
compare_packagings() {
  local first=$1 second=$2 same=0 name
  if ! diff <(ls -A "$first") <(ls -A "$second"); then
    echo "The two packagings made different files (< first, > second)."
    same=1
  fi
  for name in $(ls -A "$first"); do
    [ -f "$second/$name" ] || continue
    if cmp "$first/$name" "$second/$name"; then
      echo "identical: $name  SHA-256 $(sha256sum "$first/$name" | cut -d ' ' -f 1)"
    else
      echo "DIFFERS: $name"
      describe_difference "$first/$name" "$second/$name"
      same=1
    fi
  done
  return "$same"
}

# clone_at DIR COMMIT UMASK: a new clone of this repository at DIR, COMMIT checked out with
# the file mode mask UMASK.
clone_at() {
  (
    umask "$3"
    git clone -q --no-checkout "$repo" "$1"
    git -C "$1" checkout -q --detach "$2"
  )
}

# package_in DIR IMAGE_ARG TZ [USER]: ./package.sh IMAGE_ARG in the clone at DIR, without the
# compiler cache, in the time zone TZ, as USER if given.
package_in() {
  local dir=$1 image=$2 as_user=()
  [ -z "${4:-}" ] || as_user=(runuser -u "$4" --)
  echo "Packaging in $dir (TZ=$3${4:+, user $4}) ..."
  (
    unset CMAKE_CXX_COMPILER_LAUNCHER CMAKE_C_COMPILER_LAUNCHER
    TZ=$3 "${as_user[@]}" "$dir/package.sh" "$image" >"$dir.log" 2>&1
  ) || { tail -n 30 "$dir.log"; echo "./package.sh failed in $dir (log: $dir.log)"; return 1; }
}

# check_reproducible [IMAGE]: packages HEAD twice and compares; the stand-in unless IMAGE.
check_reproducible() {
  local image=--stand-in-image commit scratch first second other_user=""
  commit=$(git rev-parse HEAD)
  git diff --quiet HEAD || echo "Note: uncommitted changes are not part of the check; it packages $commit."
  local started=$SECONDS
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/kasetron-reproducible.XXXXXX")
  if [ -n "$1" ] && [ "$1" != --stand-in-image ]; then
    cp "$(image_path "$1")" "$scratch/image.bin"
    image=$scratch/image.bin
  fi
  first=$repo/build/reproducible
  second=$scratch/another/path/to/kasetron
  rm -rf "$first" "$first.log"
  clone_at "$first" "$commit" 022
  clone_at "$second" "$commit" 002
  # Run by root, the second packaging is someone else's too: no owner may reach the packages.
  if [ "$(id -u)" -eq 0 ] && id -u nobody >/dev/null 2>&1; then
    other_user=nobody
    chown -R "$other_user:" "$scratch"
  fi
  package_in "$first" "$image" UTC0
  package_in "$second" "$image" XYZ-14 "$other_user"
  if compare_packagings "$first/build/packages" "$second/build/packages"; then
    echo "Reproducible: both packagings of $commit are identical ($((SECONDS - started))s)."
    rm -rf "$first" "$first.log" "$scratch"
  else
    echo "NOT reproducible: the clones stay for a look: $first and $second"
    return 1
  fi
}

signing_take_options "$caller_dir" "$@"
set -- "${signing_rest[@]}"
[ $# -ge 1 ] || usage
case $1 in
  --check-reproducible)
    # Signatures carry the signing time and the certificate: the check compares unsigned packages.
    [ $# -le 2 ] && [ ${#signing_cpack_args[@]} -eq 0 ] || usage
    check_reproducible "${2:-}"
    ;;
  --stand-in-image)
    # Only this asks cpack for the stand-in: its file named as an image is refused like any
    # other build that carries it.
    cpack_args=(-D KASETRON_PACKAGE_STANDIN=ON "${signing_cpack_args[@]}")
    shift
    package "$repo/firmware/standin-image.bin" "$@"
    ;;
  *)
    cpack_args=("${signing_cpack_args[@]}")
    image=$(image_path "$1")
    shift
    package "$image" "$@"
    ;;
esac
