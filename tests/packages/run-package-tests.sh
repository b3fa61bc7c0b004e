#!/usr/bin/env bash
# The two packages as a user gets them, made by ./package.sh:
#   - first what must never become a package: no image named, an image of the wrong layout,
#     and (from the builds ./package.sh leaves) the stand-in image packed without being asked;
#   - the .deb, unpacked with dpkg-deb -x into a throw-away root: its kasetron-cli finds a
#     virtual lock on COM3 and names itself with the package's version (+standin for the
#     stand-in image), its menu entry passes desktop-file-validate, its manual pages
#     render with man's warnings on and print none, lintian has nothing to say (info tags
#     included), it holds every file it should, its dependencies were computed from the
#     programs and name the window's font, and its programs pass hardening-check;
#   - the .deb installed with apt into a fresh Debian 12 root, its window run there against a
#     virtual lock (tests/packages/fresh-debian.sh; SKIPPED where the machine cannot make one);
#   - the zip, unpacked: both programs, statically linked, hardened, CZYTAJ.txt as Notepad
#     needs it, no DLL. Its kasetron-cli.exe runs under Wine in tests/windows/run-wine-tests.sh;
#   - the zip packed again with a throw-away certificate: its programs signed, and verified
#     (tests/packages/signing-test.sh);
#   - the MSI, read with msitools: its files, components, versions, product name and codes,
#     upgrade rules, sequence, shortcuts, PATH entry and summary; the same programs packed as
#     the other image's package of the same version, another product (name, ProductCode); and
#     the same bytes when made again elsewhere and later.
#     tests/windows/run-msi-tests.sh installs it under Wine.
# Called by test.sh after the native tests; arguments go to ./package.sh. Prints PASS, FAIL or
# SKIPPED for each check, ends with "N passed, N failed, N skipped" and exits 1 if anything
# failed. The only serial device any of it opens is the virtual lock's pseudo-terminal.
set -euo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
packages=$repo/build/packages
package_builds=$repo/build-package
standin_image=$repo/firmware/standin-image.bin
virtual_lock=$repo/build/bin/virtual-lock
fresh_debian=$repo/tests/packages/fresh-debian.sh
lock_wait_seconds=10
icon_sizes=(16 32 48 64 128 256)
mingw_objdump=x86_64-w64-mingw32-objdump

work=$(mktemp -d "${TMPDIR:-/tmp}/kasetron-packages.XXXXXX")
lock_pid=""
debian_job=""
cleanup() {
  if [ -n "$lock_pid" ]; then
    kill -TERM "$lock_pid" 2>/dev/null || true
    wait "$lock_pid" 2>/dev/null || true
  fi
  # The fresh Debian check runs in a process group of its own: debootstrap and apt go with it.
  if [ -n "$debian_job" ]; then
    kill -TERM -- "-$debian_job" 2>/dev/null || true
    wait "$debian_job" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
# The packaged programs journal every action: into this run's folder, never the user's own.
export KASETRON_JOURNAL=$work/journal.jsonl

# shellcheck source=checks.sh
source "$repo/tests/packages/checks.sh"

# The image ./package.sh is asked to build in: the stand-in for --stand-in-image.
packaged_image=${1:-}
[ "$packaged_image" != --stand-in-image ] || packaged_image=$standin_image

# --- What must never become a package -----------------------------------------------------------
# These run before the packaging below, since ./package.sh empties build/packages first.
# Without an image it refuses: a package must never carry the stand-in by accident.
refuses_without_an_image() {
  local rc=0
  "$repo/package.sh" >"$work/no-image.log" 2>&1 || rc=$?
  [ "$rc" -eq 2 ] || complain "./package.sh without an image exited $rc, not 2:" "$work/no-image.log"
}
check "./package.sh without a firmware image refuses" refuses_without_an_image

# An image of the wrong layout stops the configuration: no program carries it, no package.
refuses_an_invalid_image() {
  local image=$work/five-thousand-bytes.bin rc=0
  head -c 5000 "$standin_image" >"$image"
  "$repo/package.sh" "$image" >"$work/invalid-image.log" 2>&1 || rc=$?
  [ "$rc" -ne 0 ] || complain "./package.sh with a 5,000-byte image succeeded:" "$work/invalid-image.log" || return 1
  says "is not a valid lock firmware image: it is 5000 bytes long" "$work/invalid-image.log" ||
    complain "./package.sh failed without naming the image's fault:" "$work/invalid-image.log" || return 1
  [ -z "$(ls -A "$packages" 2>/dev/null)" ] || complain "packages were left: $(ls "$packages")"
}
check "./package.sh with a 5,000-byte image stops at the configuration and leaves no package" refuses_an_invalid_image

# The build embeds the file again when it changes after the configuration, and checks it again.
# Each row: how the stand-in is spoilt, and what the build must say of it.
invalid_images=(
  "shorter than its header:shorter than the 16-byte header"
  "one byte short:it is 9375 bytes long, but BlockCount 14 needs"
  "one byte long:it is 9377 bytes long, but BlockCount 14 needs"
  "a word at offset 6 that is not 0:the word at offset 6 is 1, not 0"
)

# invalid_image KIND FILE: writes the stand-in spoilt as KIND says into FILE.
invalid_image() {
  case $1 in
    "shorter than its header") head -c 10 "$standin_image" >"$2" ;;
    "one byte short") head -c -1 "$standin_image" >"$2" ;;
    "one byte long") { cat "$standin_image"; printf '\0'; } >"$2" ;;
    "a word at offset 6 that is not 0")
      { head -c 6 "$standin_image"; printf '\1\0'; tail -c +9 "$standin_image"; } >"$2" ;;
  esac
}

build_refuses_to_embed() {
  local kind=$1 fault=$2 image=$work/invalid.bin source=$work/embedded.cpp rc=0
  invalid_image "$kind" "$image"
  rm -f "$source"
  cmake "-DIMAGE=$image" "-DOUTPUT=$source" -P "$repo/firmware/EmbedImage.cmake" >"$work/embed.log" 2>&1 || rc=$?
  [ "$rc" -ne 0 ] && [ ! -e "$source" ] || complain "the image was embedded (exit $rc):" "$work/embed.log" || return 1
  says "$fault" "$work/embed.log" || complain "the build did not say: $fault" "$work/embed.log"
}
for row in "${invalid_images[@]}"; do
  check "the build refuses to embed an image ${row%%:*}" build_refuses_to_embed "${row%%:*}" "${row#*:}"
done

# ./package.sh packs in folders of its own: the developer's build/ and build-windows/, which
# test.sh configured, must not be configured again with the packaged image.
developer_caches=("$repo/build/CMakeCache.txt" "$repo/build-windows/CMakeCache.txt")
cache_state() {
  local cache
  for cache in "${developer_caches[@]}"; do
    if [ -f "$cache" ]; then
      echo "$cache $(stat -c %Y "$cache") $(sha256sum <"$cache")"
    fi
  done
}
cache_state >"$work/caches-before.txt"

# The .deb on a fresh Debian 12 (the last check) mostly waits on the network and on dpkg, so it
# runs meanwhile: the root is made (once) while the packages build, unless test.sh has begun it
# already, and the .deb is installed there as soon as ./package.sh has made it, while the
# Windows programs build and the checks below run. A .deb counts when it is newer than this
# packaging's start.
touch "$work/packaging-started"
setsid bash -c '
  fresh_debian=$1 packages=$2 started=$3 ended=$4
  "$fresh_debian" prepare || exit
  until deb=$(find "$packages" -maxdepth 1 -name "kasetron_*_amd64.deb" -newer "$started" -print -quit 2>/dev/null); [ -n "$deb" ]; do
    [ ! -e "$ended" ] || { echo "  ./package.sh made no .deb"; exit 1; }
    sleep 1
  done
  exec "$fresh_debian" check "$deb"
' fresh-debian "$fresh_debian" "$packages" "$work/packaging-started" "$work/packaging-ended" >"$work/debian.log" 2>&1 &
debian_job=$!

step_started=$SECONDS
package_status=0
"$repo/package.sh" "$@" >"$work/package.log" 2>&1 || package_status=$?
touch "$work/packaging-ended"
if [ "$package_status" -ne 0 ]; then
  tail -n 40 "$work/package.log"
  echo "FAIL: ./package.sh builds both packages"
  echo "$passed passed, $((failed + 1)) failed, $skipped skipped"
  exit 1
fi
package_seconds=$((SECONDS - step_started))
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$package_builds-linux/CMakeCache.txt")
# The packages' version: the program's, with +standin when they carry the stand-in image.
package_version=$version
if cmp -s "$packaged_image" "$standin_image"; then
  package_version+=+standin
fi
deb_name=kasetron_${package_version}_amd64.deb
zip_name=kasetron-${package_version}-windows-x64.zip
msi_name=kasetron-${package_version}-x64.msi
deb=$packages/$deb_name
zip=$packages/$zip_name
msi=$packages/$msi_name
root=$work/root
unzipped=$work/zip

# --- What ./package.sh left ------------------------------------------------------------------
leaves_the_developer_builds_alone() {
  cache_state | diff "$work/caches-before.txt" - >"$work/caches.diff" ||
    complain "./package.sh configured the developer's builds again (< before, > after):" "$work/caches.diff"
}
check "./package.sh leaves build/ and build-windows/ as they were" leaves_the_developer_builds_alone

exactly_the_packages() {
  ls -A "$packages" >"$work/packages.txt"
  printf '%s\n' "$deb_name" "$zip_name" "$msi_name" | sort | diff - <(sort "$work/packages.txt") >"$work/packages.diff" ||
    complain "build/packages differs from the three packages of version $package_version (- missing, + extra):" "$work/packages.diff"
}
check "build/packages holds exactly $deb_name, $zip_name and $msi_name" exactly_the_packages

# plain_cpack_refuses_the_standin PLATFORM: cpack, not asked for the stand-in, packs nothing.
plain_cpack_refuses_the_standin() {
  local build=$package_builds-$1 rc=0
  cmp -s "$packaged_image" "$standin_image" || { echo "  the packages carry another image"; return "$skip_status"; }
  cpack --config "$build/CPackConfig.cmake" -B "$work/plain-cpack-$1" >"$work/plain-cpack.log" 2>&1 || rc=$?
  [ "$rc" -ne 0 ] || complain "cpack packed the stand-in:" "$work/plain-cpack.log" || return 1
  [ -z "$(find "$work/plain-cpack-$1" -maxdepth 1 -type f 2>/dev/null)" ] ||
    complain "cpack failed but left a package: $(ls "$work/plain-cpack-$1")" || return 1
  says "carry the stand-in firmware image" "$work/plain-cpack.log" ||
    complain "cpack failed without saying why:" "$work/plain-cpack.log"
}
for platform in linux windows; do
  check "plain cpack of the $platform build refuses the stand-in image" plain_cpack_refuses_the_standin "$platform"
done

# --- The Debian package -------------------------------------------------------------------------
# A package that cannot be unpacked fails every check below that looks inside it.
mkdir "$root"
dpkg-deb -x "$deb" "$root" || echo "  dpkg-deb -x $deb_name failed"

deb_files=(
  usr/bin/kasetron
  usr/bin/kasetron-cli
  usr/share/applications/kasetron.desktop
  usr/share/icons/hicolor/scalable/apps/kasetron.svg
  usr/share/man/man1/kasetron.1.gz
  usr/share/man/man1/kasetron-cli.1.gz
  usr/share/man/pl/man1/kasetron.1.gz
  usr/share/man/pl/man1/kasetron-cli.1.gz
  usr/share/doc/kasetron/copyright
  usr/share/doc/kasetron/changelog.gz
  usr/share/doc/kasetron/install.md
  usr/share/doc/kasetron/ports.md
  usr/share/doc/kasetron/troubleshooting.md
  usr/share/doc/kasetron/window.md
  usr/share/doc/kasetron/instrukcja.html
  usr/share/doc/kasetron/troubleshooting.html
  usr/share/doc-base/kasetron
)
for size in "${icon_sizes[@]}"; do
  deb_files+=("usr/share/icons/hicolor/${size}x${size}/apps/kasetron.png")
done

deb_holds_every_file() {
  local missing=()
  for file in "${deb_files[@]}"; do
    [ -f "$root/$file" ] || missing+=("$file")
  done
  for program in usr/bin/kasetron usr/bin/kasetron-cli; do
    [ ! -f "$root/$program" ] || [ -x "$root/$program" ] || missing+=("$program (not executable)")
  done
  ((${#missing[@]} == 0)) || complain "missing: ${missing[*]}"
}
check "the .deb holds both programs, the menu entry, the icons, the manual pages in English and Polish, the docs, the help pages and copyright" deb_holds_every_file

icons_have_their_sizes() {
  local wrong=()
  for size in "${icon_sizes[@]}"; do
    local icon=$root/usr/share/icons/hicolor/${size}x${size}/apps/kasetron.png
    [ -f "$icon" ] && file -b "$icon" | grep -q "PNG image data, $size x $size," || wrong+=("${size}x${size}")
  done
  ((${#wrong[@]} == 0)) || complain "not a PNG of its folder's size: ${wrong[*]}"
}
check "every hicolor icon is a PNG of its folder's size" icons_have_their_sizes

dependencies_come_from_the_programs() {
  dpkg-deb -f "$deb" Depends >"$work/depends.txt"
  grep -q 'libc6 (>= ' "$work/depends.txt" && grep -q 'libqt6widgets6 (>= ' "$work/depends.txt" ||
    complain "Depends does not name the C library and Qt Widgets with their versions:" "$work/depends.txt" || return 1
  grep -qF 'fonts-liberation | fonts-liberation2' "$work/depends.txt" ||
    complain "Depends does not name the window's font, Liberation Sans:" "$work/depends.txt"
}
check "Depends names the libraries the programs link (libc6, libqt6widgets6) and the font (fonts-liberation)" dependencies_come_from_the_programs

deb_cli_identifies_the_lock() {
  "$virtual_lock" >"$work/lock.txt" 2>&1 &
  lock_pid=$!
  local waited=0
  until [ -s "$work/lock.txt" ]; do
    ((waited < lock_wait_seconds * 10)) || complain "virtual-lock did not start" || return 1
    sleep 0.1
    waited=$((waited + 1))
  done
  local pty rc=0
  pty=$(head -n 1 "$work/lock.txt")
  KASETRON_PORTS="::$pty" "$root/usr/bin/kasetron-cli" identify >"$work/identify.txt" 2>&1 || rc=$?
  kill -TERM "$lock_pid" 2>/dev/null || true
  wait "$lock_pid" 2>/dev/null || true
  lock_pid=""
  [ "$rc" -eq 0 ] || complain "kasetron-cli identify exited with $rc:" "$work/identify.txt" || return 1
  grep -qxF "Port: COM3 ($pty)" "$work/identify.txt" &&
    grep -qxF "Zamek R40/Bank, firmware: 3.2" "$work/identify.txt" ||
    complain "kasetron-cli identify did not report the lock on COM3 with firmware 3.2:" "$work/identify.txt"
}
check "the .deb's kasetron-cli identify finds the virtual lock on COM3 (firmware 3.2)" deb_cli_identifies_the_lock

# The program names itself as its package does: a technician who runs --version learns whether
# it carries the stand-in.
deb_cli_version_is_the_packages() {
  "$root/usr/bin/kasetron-cli" --version >"$work/version.txt" 2>&1 ||
    complain "kasetron-cli --version failed:" "$work/version.txt" || return 1
  [ "$(head -n 1 "$work/version.txt")" = "kasetron-cli $package_version" ] ||
    complain "kasetron-cli --version does not begin with kasetron-cli $package_version:" "$work/version.txt"
}
check "the .deb's kasetron-cli --version names itself $package_version" deb_cli_version_is_the_packages

# desktop-file-validate's hints are advice, not faults: the entry is both in Utility and in
# Settings on purpose, which it hints at.
desktop_entry_is_valid() {
  local entry=$root/usr/share/applications/kasetron.desktop rc=0
  desktop-file-validate "$entry" >"$work/desktop.txt" 2>&1 || rc=$?
  if [ "$rc" -ne 0 ] || grep -qE ': (error|warning): ' "$work/desktop.txt"; then
    complain "desktop-file-validate:" "$work/desktop.txt"
    return 1
  fi
  local program icon
  program=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
  icon=$(sed -n 's/^Icon=//p' "$entry")
  [ -x "$root/usr/bin/$program" ] || complain "Exec names $program, which is not in /usr/bin" || return 1
  [ -f "$root/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] ||
    complain "Icon names $icon, which is not in the hicolor theme"
}
check "the menu entry passes desktop-file-validate; its program and icon are in the package" desktop_entry_is_valid

# man_page_renders FOLDER PAGE: FOLDER/PAGE.1.gz under usr/share/man formatted as man-db shows
# it, with groff's warnings on; none may appear, and the footer carries the package's version.
man_page_renders() {
  local page=$root/usr/share/man/$1/$2.1.gz text=$work/${1//\//-}-$2
  LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" >"$text.txt" 2>"$text.warnings" ||
    complain "man -l $1/$2.1.gz failed:" "$text.warnings" || return 1
  [ ! -s "$text.warnings" ] || complain "man -l $1/$2.1.gz warned:" "$text.warnings" || return 1
  grep -q "kasetron $version" "$text.txt" || complain "$1/$2.1 does not name kasetron $version"
}
for folder in man1 pl/man1; do
  for page in kasetron kasetron-cli; do
    check "man -l $folder/$page.1.gz renders without a warning and names version $version" man_page_renders "$folder" "$page"
  done
done

# man finds the Polish page with -L pl (as for a user whose language is Polish), the English one
# with -L en.
man_finds_each_language() {
  local language heading
  for language in pl:NAZWA en:NAME; do
    heading=${language#*:}
    MANPATH=$root/usr/share/man LC_ALL=C.UTF-8 MANWIDTH=80 man -L "${language%%:*}" kasetron-cli >"$work/man-L.txt" 2>&1 ||
      complain "man -L ${language%%:*} kasetron-cli failed:" "$work/man-L.txt" || return 1
    grep -qx "$heading" "$work/man-L.txt" || complain "man -L ${language%%:*} kasetron-cli shows no $heading:" \
      <(head -n 8 "$work/man-L.txt") || return 1
  done
}
check "man -L pl kasetron-cli shows the Polish page, man -L en the English one" man_finds_each_language

# help_pages_open_in FOLDER: the guide and the troubleshooting page as a browser opens them
# from FOLDER, where a package puts them: self-contained, Polish, every link leading to a page
# beside them; and tidy has nothing to say of them.
help_pages=(instrukcja.html troubleshooting.html)
help_pages_open_in() {
  local page
  command -v tidy >/dev/null || complain "tidy is not installed (apt-get install tidy)" || return 1
  "$repo/tests/help/check-help-pages.py" "$1" "${help_pages[@]}" >"$work/help-pages.txt" ||
    complain "the help pages in $1:" "$work/help-pages.txt" || return 1
  for page in "${help_pages[@]}"; do
    tidy -e -q -utf8 "$1/$page" >"$work/tidy.txt" 2>&1 || complain "tidy -e $page:" "$work/tidy.txt" || return 1
  done
}
check "the .deb's help pages in /usr/share/doc/kasetron are self-contained, their links lead there, and tidy is silent" \
  help_pages_open_in "$root/usr/share/doc/kasetron"

lintian_has_nothing_to_say() {
  local rc=0
  # lintian warns on stderr that it runs as root, which is how CI runs it.
  lintian --display-info --tag-display-limit 0 "$deb" >"$work/lintian.txt" 2>"$work/lintian.stderr" || rc=$?
  ! grep -qE '^[EWI]: ' "$work/lintian.txt" || complain "lintian:" "$work/lintian.txt" || return 1
  [ "$rc" -eq 0 ] || complain "lintian exited with $rc:" "$work/lintian.stderr"
}
check "lintian reports no error, warning or info tag on $deb_name" lintian_has_nothing_to_say

# --- Hardening -----------------------------------------------------------------------------------
# The mark of CET (IBT and SHSTK) reaches a program only when every object linked into it has
# it, the C library's start files too; Debian 12's have not, so there hardening-check cannot
# ask for it and the compilation below shows that our own code has it.
libc_start_files_have_cet() {
  local file
  for file in Scrt1.o crti.o crtn.o; do
    readelf -n "$(c++ -print-file-name="$file")" | grep -q 'x86 feature: IBT, SHSTK' || return 1
  done
}

linux_programs_pass_hardening_check() {
  command -v hardening-check >/dev/null || complain "hardening-check is not installed (apt-get install devscripts)" || return 1
  local options=()
  if ! libc_start_files_have_cet; then
    options=(--nocfprotection)
    echo "  control flow integrity not asked: this C library's start files carry no CET mark"
  fi
  hardening-check "${options[@]}" "$root/usr/bin/kasetron" "$root/usr/bin/kasetron-cli" >"$work/hardening.txt" 2>&1 ||
    complain "hardening-check:" "$work/hardening.txt"
}
check "the .deb's programs pass hardening-check (PIE, stack protector, fortify, RELRO, BIND_NOW)" linux_programs_pass_hardening_check

# Stack clash probes show only in functions with frames over a page, which these programs do
# not have, and CET is checked above only where the C library allows: so the compilations.
every_compilation_has() {
  local commands=$package_builds-linux/compile_commands.json flag
  [ -s "$commands" ] || complain "no $commands" || return 1
  for flag in "$@"; do
    grep '"command":' "$commands" | grep -v -e "$flag" | sed 's/.* -c //; s/",$//' >"$work/without-flag.txt" || true
    [ ! -s "$work/without-flag.txt" ] ||
      complain "$(wc -l <"$work/without-flag.txt") files compiled without $flag, among them:" \
        <(head -n 3 "$work/without-flag.txt") || return 1
  done
}
check "the Linux programs were compiled with stack clash protection and CET" \
  every_compilation_has -fstack-clash-protection -fcf-protection

# --- The Windows zip --------------------------------------------------------------------------
mkdir "$unzipped"
unzip -q "$zip" -d "$unzipped" || echo "  unzip $zip_name failed"

zip_holds_both_programs() {
  local missing=()
  for program in kasetron.exe kasetron-cli.exe; do
    [ -f "$unzipped/$program" ] && file -b "$unzipped/$program" | grep -q '^PE32+ executable .* x86-64' ||
      missing+=("$program")
  done
  ((${#missing[@]} == 0)) || complain "not in the zip as 64-bit Windows programs: ${missing[*]}"
}
check "the zip holds kasetron.exe and kasetron-cli.exe" zip_holds_both_programs
check "the zip's help pages beside the programs are self-contained, their links lead there, and tidy is silent" \
  help_pages_open_in "$unzipped"

# The programs link statically: a DLL beside them, or one they import that is not Windows'
# own (libstdc++, libgcc, winpthread), would mean a bare Windows cannot run them.
zip_needs_no_dll() {
  find "$unzipped" -iname '*.dll' >"$work/dlls.txt"
  [ ! -s "$work/dlls.txt" ] || complain "DLLs in the zip:" "$work/dlls.txt" || return 1
  : >"$work/imports.txt"
  for program in "$unzipped"/*.exe; do
    "$mingw_objdump" -p "$program" | sed -n "s/^\tDLL Name: \(lib.*\)/$(basename "$program"): \1/p" >>"$work/imports.txt"
  done
  [ ! -s "$work/imports.txt" ] || complain "programs import DLLs that Windows does not have:" "$work/imports.txt"
}
check "the zip has no DLL and its programs import none but Windows' own" zip_needs_no_dll

# Windows keeps a program at a random address (DYNAMIC_BASE, HIGH_ENTROPY_VA) and its data not
# executable (NX_COMPAT) only when the program says so; the stack protector shows as GCC's
# libssp, linked in only when some function calls it.
windows_programs_are_hardened() {
  local program flag missing=()
  for program in kasetron.exe kasetron-cli.exe; do
    "$mingw_objdump" -p "$unzipped/$program" >"$work/pe.txt"
    for flag in DYNAMIC_BASE NX_COMPAT HIGH_ENTROPY_VA; do
      grep -qw "$flag" "$work/pe.txt" || missing+=("$program: $flag")
    done
    grep -qaF 'stack smashing detected' "$unzipped/$program" || missing+=("$program: stack protector")
  done
  ((${#missing[@]} == 0)) || complain "missing: ${missing[*]}"
}
check "the zip's programs have DYNAMIC_BASE, NX_COMPAT, HIGH_ENTROPY_VA and a stack protector" windows_programs_are_hardened

# Notepad shows the Polish letters only from UTF-8 with a byte order mark; CRLF ends the lines.
readme_is_for_notepad() {
  local readme=$unzipped/CZYTAJ.txt
  [ -f "$readme" ] || complain "no CZYTAJ.txt in the zip" || return 1
  [ "$(head -c 3 "$readme" | od -An -tx1 | tr -d ' ')" = efbbbf ] || complain "CZYTAJ.txt has no UTF-8 byte order mark" || return 1
  iconv -f UTF-8 -t UTF-8 "$readme" >/dev/null 2>&1 || complain "CZYTAJ.txt is not UTF-8" || return 1
  ! grep -naP '(?<!\r)$' "$readme" >"$work/lf-lines.txt" || complain "lines of CZYTAJ.txt without CRLF:" "$work/lf-lines.txt" || return 1
  grep -qF 'COM1–COM32' "$readme" || complain "CZYTAJ.txt does not name the ports COM1–COM32"
}
check "CZYTAJ.txt is UTF-8 with a byte order mark and CRLF lines, and names COM1–COM32" readme_is_for_notepad

# The zip packed again from the Windows build with a throw-away certificate, and a small program
# and MSI of the script's own signed with it; what it could not check here it reports as SKIPPED.
windows_files_sign_and_verify() {
  "$repo/tests/packages/signing-test.sh" --windows-build "$package_builds-windows" >"$work/signing.txt" 2>&1 ||
    complain "tests/packages/signing-test.sh:" "$work/signing.txt" || return 1
  grep '^SKIPPED' "$work/signing.txt" | sed 's/^/  /' || true
}
check "signed with a throw-away certificate, the zip's programs verify and a changed byte fails (tests/packages/signing-test.sh)" \
  windows_files_sign_and_verify
# --- The Windows Installer package -------------------------------------------------------------
# Every version of Kasetron shares this code, so that each replaces the one before: fixed for ever.
upgrade_code='{E0938B4B-9EED-4610-9228-AD2E363DF9E2}'
# The MSI's dates are the last commit's, as ./package.sh takes them.
msi_epoch=${SOURCE_DATE_EPOCH:-$(git -C "$repo" log -1 --format=%ct)}
msi_files=(kasetron.exe kasetron-cli.exe CZYTAJ.txt copyright.txt install.md ports.md instrukcja.html troubleshooting.html window.md)

# msi_rows TABLE COLUMN...: the rows of the MSI's TABLE, the named columns tab-separated. The
# export writes a table's binary data into a folder of the table's name: in the run's own.
msi_rows() {
  local table=$1
  shift
  (cd "$work" && msiinfo export "$msi" "$table") | tr -d '\r' | awk -F '\t' -v OFS='\t' -v wanted="$*" '
    NR == 1 { for (i = 1; i <= NF; i++) at[$i] = i; n = split(wanted, names, " "); next }
    NR <= 3 { next }
    { row = $(at[names[1]]); for (i = 2; i <= n; i++) row = row OFS $(at[names[i]]); print row }'
}

# rows_are TABLE "COLUMN..." EXPECTED: true when the rows of TABLE, cut to the columns, are the
# lines of EXPECTED (tab-separated), in any order.
rows_are() {
  # shellcheck disable=SC2086 # the columns are separate words
  msi_rows "$1" $2 | sort >"$work/rows.txt"
  sort <<<"$3" | diff - "$work/rows.txt" >"$work/rows.diff" ||
    complain "the MSI's $1 table ($2) is not as expected (- expected, + found):" "$work/rows.diff"
}

# lines TEXT...: each TEXT a line, for rows_are.
lines() {
  printf '%s\n' "$@"
}

# in_sequence ACTION...: true when the execute sequence runs these actions in this order.
in_sequence() {
  msi_rows InstallExecuteSequence Sequence Action | sort -n | cut -f 2 | grep -xF -f <(lines "$@") |
    diff <(lines "$@") - >"$work/sequence.diff" ||
    complain "the execute sequence does not run $* in this order (- expected, + found):" "$work/sequence.diff"
}

# Every file in C:\Program Files\Kasetron, each in a component of its own marked 64-bit: a
# 32-bit one would go to Program Files (x86), its registry values to WOW6432Node.
msi_installs_into_program_files() {
  local file rows=()
  for file in "${msi_files[@]}"; do
    rows+=("${file//-/_}"$'\t'"$file")
  done
  rows_are File "File FileName" "$(lines "${rows[@]}")" || return 1
  rows_are Directory "Directory Directory_Parent DefaultDir" "$(lines $'TARGETDIR\t\tSourceDir' \
    $'ProgramFiles64Folder\tTARGETDIR\t.' $'INSTALLDIR\tProgramFiles64Folder\tKasetron' \
    $'ProgramMenuFolder\tTARGETDIR\t.' $'DesktopFolder\tTARGETDIR\t.')" || return 1
  msi_rows File Component_ | sort | uniq -d >"$work/shared-components.txt"
  [ ! -s "$work/shared-components.txt" ] || complain "components with more than one file:" "$work/shared-components.txt" || return 1
  msi_rows Component Component Directory_ Attributes |
    awk -F '\t' '($2 != "INSTALLDIR" && $1 != "DesktopShortcut") || int($3 / 256) % 2 == 0' >"$work/components.txt"
  [ ! -s "$work/components.txt" ] ||
    complain "components outside INSTALLDIR or not marked 64-bit (attribute 256):" "$work/components.txt"
}
check "the MSI puts every file into Program Files\\Kasetron, one 64-bit component each" msi_installs_into_program_files

# The programs carry the project's version (from their version resources), so that an upgrade
# replaces them by version; the texts have checksums instead.
msi_files_have_versions() {
  local file rows=() hashed=()
  for file in "${msi_files[@]}"; do
    case $file in
      *.exe) rows+=("$file"$'\t'"$version.0"$'\t1045') ;;
      *) rows+=("$file"$'\t\t') hashed+=("$file") ;;
    esac
  done
  rows_are File "FileName Version Language" "$(lines "${rows[@]}")" && rows_are MsiFileHash File_ "$(lines "${hashed[@]}")"
}
check "the MSI gives kasetron.exe and kasetron-cli.exe the version $version.0 and the texts checksums" msi_files_have_versions

# product_code VERSION: the name-based UUID (SHA-1) of the packages' version (+standin
# included) within the upgrade code, as Python's uuid5 computes it: the same for every build of
# a version, another for the next one, and another for the stand-in's of the same version.
product_code() {
  python3 -c 'import sys, uuid; print("{%s}" % str(uuid.uuid5(uuid.UUID(sys.argv[1]), sys.argv[2])).upper())' \
    "$upgrade_code" "$1"
}
product_code=$(product_code "$package_version")
# The product's name: the stand-in's package says what it carries, in Apps & features too.
field_product_name=Kasetron
standin_product_name="Kasetron (zastępczy obraz firmware – tylko do testów)"
product_name=$field_product_name
if [ "$package_version" != "$version" ]; then
  product_name=$standin_product_name
fi
msi_properties=(
  "ProductName=$product_name"
  "ProductVersion=$version"
  "Manufacturer=the kasetron developers"
  "UpgradeCode=$upgrade_code"
  "ProductCode=$product_code"
  "ALLUSERS=1"
  "ARPPRODUCTICON=kasetron.ico"
)
msi_property_is() {
  local name=${1%%=*} expected=${1#*=} found
  found=$(msi_rows Property Property Value | awk -F '\t' -v name="$name" '$1 == name { print $2 }')
  [ "$found" = "$expected" ] || complain "the property $name is '$found', not '$expected'"
}
for property in "${msi_properties[@]}"; do
  check "the MSI's property ${property%%=*} is ${property#*=}" msi_property_is "$property"
done

# A newer version replaces this one (its UpgradeCode, any version below); an older one finds
# this one and stops with the Polish message, and so does the same version with the other
# image (the stand-in's or the field's: 770 is found only, both bounds included). The old one
# goes after InstallExecute, once the new one is in: an upgrade that fails leaves it installed.
msi_upgrades_and_refuses_downgrades() {
  rows_are Upgrade "UpgradeCode VersionMin VersionMax Attributes ActionProperty" "$(lines \
    "$upgrade_code"$'\t\t'"$version"$'\t1\tWIX_UPGRADE_DETECTED' \
    "$upgrade_code"$'\t'"$version"$'\t\t2\tWIX_DOWNGRADE_DETECTED' \
    "$upgrade_code"$'\t'"$version"$'\t'"$version"$'\t770\tKASETRON_SAME_VERSION_DETECTED')" || return 1
  rows_are LaunchCondition "Condition Description" "$(lines \
    $'NOT WIX_DOWNGRADE_DETECTED\tZainstalowana jest nowsza wersja programu Kasetron. Aby zainstalować tę wersję, najpierw odinstaluj nowszą.' \
    $'NOT KASETRON_SAME_VERSION_DETECTED\tZainstalowana jest ta sama wersja programu Kasetron z innym obrazem firmware. Aby zainstalować tę, najpierw odinstaluj tamtą.')" || return 1
  msi_rows Property Property Value | grep -qxE $'SecureCustomProperties\t(.*;)?KASETRON_SAME_VERSION_DETECTED(;.*)?' ||
    complain "KASETRON_SAME_VERSION_DETECTED is not among the secure properties" || return 1
  in_sequence InstallValidate InstallExecute RemoveExistingProducts InstallFinalize
}
check "the MSI replaces older versions after its own are in, and refuses a newer one and the same one with the other image" \
  msi_upgrades_and_refuses_downgrades

# The same programs packed as the other kind of the same version (the field's for the
# stand-in's, and the other way round): another product, by name and code, of the same family.
msi_other_image_is_another_product() {
  local other_version=$version+standin other_name=$standin_product_name other=$work/msi-other properties
  if [ "$package_version" != "$version" ]; then
    other_version=$version
    other_name=$field_product_name
  fi
  mkdir -p "$other"
  "$repo/packaging/windows/build-msi.sh" "$package_builds-windows/programs" "$other_version" "$other/other.msi" \
    >"$work/msi-other.log" 2>&1 || complain "packaging/windows/build-msi.sh $other_version failed:" "$work/msi-other.log" || return 1
  properties=$(cd "$other" && msiinfo export other.msi Property | tr -d '\r')
  grep -qxF "ProductCode"$'\t'"$(product_code "$other_version")" <<<"$properties" &&
    grep -qxF "ProductName"$'\t'"$other_name" <<<"$properties" &&
    grep -qxF "ProductVersion"$'\t'"$version" <<<"$properties" &&
    grep -qxF "UpgradeCode"$'\t'"$upgrade_code" <<<"$properties" ||
    complain "the $other_version package's properties:" <(printf '%s\n' "$properties") || return 1
  [ "$(product_code "$other_version")" != "$product_code" ] || complain "both kinds have the product code $product_code"
}
check "the MSI of the same programs as the other image's package ($version or $version+standin) is another product: name and ProductCode" \
  msi_other_image_is_another_product

# The shortcuts start the installed kasetron.exe with its icon; the desktop's only with
# DESKTOP_SHORTCUT=1, which a per-machine installation takes from msiexec only as a secure
# property. The Apps & features links are set from the install folder before the product is
# registered.
msi_shortcuts_and_links() {
  rows_are Shortcut "Directory_ Name Component_ Target Icon_ WkDir" "$(lines \
    $'ProgramMenuFolder\tKasetron\tKasetronExe\t[#kasetron.exe]\tkasetron.ico\tINSTALLDIR' \
    $'ProgramMenuFolder\tKasetron – instrukcja\tGuide\t[#instrukcja.html]\t\tINSTALLDIR' \
    $'DesktopFolder\tKasetron\tDesktopShortcut\t[#kasetron.exe]\tkasetron.ico\tINSTALLDIR')" || return 1
  msi_rows Component Component Condition | awk -F '\t' '$2 != ""' >"$work/conditions.txt"
  diff <(lines $'DesktopShortcut\tDESKTOP_SHORTCUT = 1 OR REMOVE ~= "ALL"') "$work/conditions.txt" >"$work/conditions.diff" ||
    complain "component conditions (- expected, + found):" "$work/conditions.diff" || return 1
  msi_rows Property Property Value | grep -qxE $'SecureCustomProperties\t(.*;)?DESKTOP_SHORTCUT(;.*)?' ||
    complain "DESKTOP_SHORTCUT is not among the secure properties" || return 1
  rows_are CustomAction "Action Source Target" "$(lines $'SetInstallLocation\tARPINSTALLLOCATION\t[INSTALLDIR]' \
    $'SetHelpLink\tARPHELPLINK\t[INSTALLDIR]instrukcja.html' $'SetSupportLink\tARPURLINFOABOUT\t[INSTALLDIR]troubleshooting.html')" || return 1
  rows_are Icon Name kasetron.ico || return 1
  in_sequence CostFinalize SetInstallLocation SetHelpLink SetSupportLink RegisterProduct PublishProduct
}
check "the MSI's shortcuts: the window and the guide in the Start menu, desktop with DESKTOP_SHORTCUT=1; Apps & features links to the help pages" \
  msi_shortcuts_and_links

# kasetron-cli.exe on the system PATH: the install folder added at the end on install, taken
# out again on removal; both actions in the execute sequence.
msi_puts_the_command_line_on_path() {
  rows_are Environment "Name Value Component_" $'=-*PATH\t[~];[INSTALLDIR]\tKasetronCliExe' &&
    in_sequence InstallInitialize RemoveEnvironmentStrings WriteEnvironmentStrings InstallFinalize
}
check "the MSI adds the install folder to the end of the system PATH and takes it out on removal" msi_puts_the_command_line_on_path

# The summary: 64-bit, Polish, its strings in the Polish code page, dated by the commit, not by
# the build's clock.
msi_summary() {
  local date
  date=$(TZ=UTC date -d "@$msi_epoch" '+%Y/%m/%d %H:%M:%S')
  TZ=UTC msiinfo export "$msi" _SummaryInformation | tr -d '\r' | tail -n +4 | grep -E '^(1|7|12|13)\s' >"$work/summary.txt"
  diff <(lines $'1\t1250' $'7\tx64;1045' $'12\t'"$date" $'13\t'"$date") "$work/summary.txt" >"$work/summary.diff" ||
    complain "the summary's code page, template and dates (- expected, + found):" "$work/summary.diff" || return 1
  msiinfo export "$msi" _ForceCodepage | tr -d '\r' | grep -qx $'1250\t_ForceCodepage' ||
    complain "the MSI's strings are not in code page 1250"
}
check "the MSI's summary: x64, Polish, code page 1250, dated by the last commit" msi_summary

# Made again from the same programs in another folder, later, in another time zone and with
# another file mode mask, the MSI has the same bytes: nothing in it comes from the clock, the
# place or chance.
msi_made_again_is_the_same() {
  local again=$work/msi-again
  mkdir -p "$again/programs"
  (cd "$package_builds-windows/programs" && cp -- * "$again/programs/")
  touch "$again/programs"/*
  sleep 1
  (umask 002 && TZ=XYZ-14 SOURCE_DATE_EPOCH=$msi_epoch \
    "$repo/packaging/windows/build-msi.sh" "$again/programs" "$package_version" "$again/$msi_name") >"$work/msi-again.log" 2>&1 ||
    complain "packaging/windows/build-msi.sh failed:" "$work/msi-again.log" || return 1
  cmp -s "$msi" "$again/$msi_name" && return 0
  (cd "$again" && msidiff "$msi" "$again/$msi_name") >"$work/msi-again.diff" 2>&1 || true
  complain "the MSI made again differs:" "$work/msi-again.diff"
}
check "the MSI made again from the same programs elsewhere, later, in another time zone is byte-identical" msi_made_again_is_the_same

# --- The .deb on a fresh Debian 12 ---------------------------------------------------------------
debian_wait_started=$SECONDS
debian_status=0
wait "$debian_job" || debian_status=$?
debian_job=""
debian_wait_seconds=$((SECONDS - debian_wait_started))

installs_and_runs_on_a_fresh_debian() {
  cat "$work/debian.log"
  return "$debian_status"
}
check "the .deb installs with apt into a fresh Debian 12; its window finds the lock and draws in Liberation Sans" \
  installs_and_runs_on_a_fresh_debian

echo "Package checks: ./package.sh ${package_seconds}s, checks $((SECONDS - step_started - package_seconds - debian_wait_seconds))s, then waiting for the fresh Debian 12 ${debian_wait_seconds}s"
echo "$passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
