#!/usr/bin/env bash
# The Windows Installer package under Wine, installed the way IT installs it (msiexec /qn), in
# a throw-away prefix where COM3 leads to a virtual lock and an X server of its own shows the
# window. One installation is carried through, case by case:
#   - kasetron-<version>-x64.msi (or +standin) installs into C:\Program Files\Kasetron: its
#     files, the help pages whose links lead there, the Start-menu shortcuts to the window and
#     the guide and no desktop one, the uninstall entry with name (which names the stand-in
#     image), version, publisher, icon and links, the install folder at the end of the system
#     PATH;
#   - kasetron-cli.exe, found through that PATH, identifies the virtual lock on COM3 and
#     journals in %LOCALAPPDATA%\Kasetron; the installed kasetron.exe shows its window
#     (build/screenshots/windows-installed.png, to be looked at);
#   - the same programs packed as the same version with the other image (the field's for the
#     stand-in's, or the other way round), another product with its own ProductCode, are
#     refused: the installed one stays;
#   - the same programs packed as the next patch version, one text carrying a marker (only
#     the package's version counts for an upgrade, so the programs need not be built again),
#     made to fail on purpose after its files are in: the installed version stays, as the
#     older one is removed only once the newer one has gone through;
#   - that package as it is, with DESKTOP_SHORTCUT=1, replaces the installed version: one
#     entry left, the new files in, a desktop shortcut, the folder on PATH once;
#   - msiexec /x takes away the files, the shortcuts, the entry, the registry key and the PATH
#     entry, and leaves the journal;
#   - the first package over the newer one, installed afresh, is refused; the newer one stays.
# Called by test.sh after the package step: takes the MSI and the zip from build/packages
# (./package.sh) and the virtual lock from the native build. Installs nothing, builds nothing.
#
# Prints "MSI step SKIPPED: <why>" and exits 0 where Wine, Xvfb, xdotool, ImageMagick, msitools
# or the packages are missing. Otherwise ends with "N passed, N failed" and exits 1 if anything
# failed.
set -euo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=wine-prefix.sh
source "$repo/tests/windows/wine-prefix.sh"
native_build=${KASETRON_NATIVE_BUILD:-$repo/build}
packages=$repo/build/packages
screenshot=$repo/build/screenshots/windows-installed.png
virtual_lock=$native_build/bin/virtual-lock
# Twenty seconds for what the step waits for (waited_for, wine-prefix.sh): a window under Wine
# takes its time to search.
# shellcheck disable=SC2034
wait_tenths=200
install_dir='C:\Program Files\Kasetron\'
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
products_key='HKLM\Software\Classes\Installer\Products'
environment_key='HKLM\System\CurrentControlSet\Control\Session Manager\Environment'
# The key of the desktop shortcut's component, the one registry key of the package's own.
own_key='HKLM\Software\Kasetron'
# Wine exits with the low 8 bits of msiexec's exit code: 1603, the installation failed, is 67.
install_failed=$((1603 % 256))
installed_files=(CZYTAJ.txt copyright.txt install.md instrukcja.html kasetron-cli.exe kasetron.exe ports.md troubleshooting.html window.md)
help_pages=(instrukcja.html troubleshooting.html)
guide_shortcut="Kasetron – instrukcja"
marker="Znacznik wersji testowej"

skip() {
  echo "MSI step SKIPPED: $*"
  exit 0
}

for tool in wine wineserver Xvfb xdotool import msiinfo wixl msibuild unzip; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
[ -x "$virtual_lock" ] || skip "no $virtual_lock (the native build makes it)"
version=$(sed -n 's/^project(kasetron VERSION \([0-9.]*\) .*/\1/p' "$repo/CMakeLists.txt")
msi=""
for candidate in "$packages/kasetron-$version"{,+standin}-x64.msi; do
  [ ! -f "$candidate" ] || msi=$candidate
done
[ -n "$msi" ] || skip "no build/packages/kasetron-${version}[+standin]-x64.msi (./package.sh makes it)"
zip=${msi%-x64.msi}-windows-x64.zip
[ -f "$zip" ] || skip "no $(basename "$zip") beside the MSI"
# The packages' version says which image their programs carry; the MSI's product name says it
# too. The same programs packed as the other kind of the same version make another product.
package_version=${msi##*/kasetron-}
package_version=${package_version%-x64.msi}
standin=${package_version#"$version"}
product_name=Kasetron
other_version=$version+standin
if [ -n "$standin" ]; then
  product_name="Kasetron (zastępczy obraz firmware – tylko do testów)"
  other_version=$version
fi
IFS=. read -r major minor patch <<<"$version"
newer_version=$major.$minor.$((patch + 1))

step_started=$SECONDS
work=$(mktemp -d "${TMPDIR:-/tmp}/kasetron-msi.XXXXXX")
ports=$work/ports
mkdir "$ports"

# The wine server goes first, so that no Windows program sees its port or display vanish.
cleanup() {
  wine_stop_session
  wine_stop_lock
  wine_stop_x_server
  rm -rf "$work"
}
trap cleanup EXIT

# --- The newer package: the same programs, the next version, a marker in CZYTAJ.txt -------------
newer_started=$SECONDS
mkdir "$work/newer"
unzip -q "$zip" -d "$work/newer"
printf '%s\r\n' "$marker" >>"$work/newer/CZYTAJ.txt"
newer_msi=$work/kasetron-$newer_version$standin-x64.msi
"$repo/packaging/windows/build-msi.sh" "$work/newer" "$newer_version$standin" "$newer_msi" >"$work/newer.log" 2>&1 ||
  { cat "$work/newer.log"; echo "MSI step FAILED: packaging/windows/build-msi.sh could not make $newer_version"; exit 1; }
other_msi=$work/kasetron-$other_version-x64.msi
"$repo/packaging/windows/build-msi.sh" "$work/newer" "$other_version" "$other_msi" >"$work/other.log" 2>&1 ||
  { cat "$work/other.log"; echo "MSI step FAILED: packaging/windows/build-msi.sh could not make $other_version"; exit 1; }
# The same package with an error action after the files are in (InstallFiles, 4000) and before
# the product is registered (RegisterProduct, 6100), where a real upgrade might fail.
failing_msi=$work/failing-$newer_version-x64.msi
cp "$newer_msi" "$failing_msi"
msibuild "$failing_msi" -q "INSERT INTO \`CustomAction\` (\`Action\`, \`Type\`, \`Source\`, \`Target\`) VALUES ('FailOnPurpose', 19, '', 'fails on purpose')" \
  "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('FailOnPurpose', 4100)"
newer_seconds=$((SECONDS - newer_started))

# --- An X server, and a throw-away prefix with COM3 leading to our symlink -----------------------
prefix_started=$SECONDS
wine_start_x_server "$work" 1280x1024x24 || skip "Xvfb did not start: $(tail -n 1 "$work/xvfb.log")"
wine_environment "$work/prefix"
wine_make_prefix "$work/wineboot.log" || skip "Wine cannot make a prefix here: $(tail -n 1 "$work/wineboot.log")"
# No window manager on this display: Wine draws the window's frame itself.
{
  printf 'Windows Registry Editor Version 5.00\r\n\r\n'
  wine_ports_registry "$ports" 3
  printf '\r\n[HKEY_CURRENT_USER\\Software\\Wine\\X11 Driver]\r\n"Managed"="N"\r\n'
} >"$work/prefix.reg"
wine reg import "$work/prefix.reg" >"$work/reg.log" 2>&1 || skip "Wine cannot run its own reg.exe here: $(tail -n 1 "$work/reg.log")"
# The prefix's user folders (Desktop, Documents, …) lead to the home folder of whoever runs
# the tests: folders of the prefix's own instead, so that a desktop shortcut stays in it.
for folder in "$WINEPREFIX"/drive_c/users/*/*; do
  if [ -L "$folder" ]; then
    rm -- "$folder"
    mkdir -- "$folder"
  fi
done
wine_new_session "$work/wineserver.log"
if ! waited_for wine_only_our_ports "$ports" 3; then
  echo "MSI step FAILED: the prefix did not map COM1..COM32 as asked; nothing was run" >&2
  exit 1
fi
if [ -n "$(find "$WINEPREFIX/drive_c/users" -maxdepth 2 -type l)" ]; then
  echo "MSI step FAILED: user folders of the prefix still lead out of it; nothing was installed" >&2
  exit 1
fi
prefix_seconds=$((SECONDS - prefix_started))
program_files="$WINEPREFIX/drive_c/Program Files/Kasetron"

# --- Helpers ------------------------------------------------------------------------------------
# windows_path FILE: FILE as Windows programs under Wine name it.
windows_path() {
  local path=${1//\//\\}
  echo "Z:$path"
}

msiexec_rc=0
# run_msiexec NAME ARGS...: wine msiexec ARGS... /qn with a verbose log in $work/NAME.log; its
# exit code in msiexec_rc.
run_msiexec() {
  local name=$1
  shift
  msiexec_rc=0
  timeout 120 wine msiexec "$@" /qn /l*v "$(windows_path "$work/$name.log")" >"$work/$name.out" 2>&1 || msiexec_rc=$?
}

# msiexec_log NAME: the log of run_msiexec NAME in UTF-8 (it may be written in UTF-16). What
# reads it reads it to its end (grep without -q): a reader that stops at the first match
# leaves the writer to a broken pipe, which pipefail counts as a failure.
msiexec_log() {
  if [ "$(head -c 2 "$work/$1.log" | od -An -tx1 | tr -d ' ')" = fffe ]; then
    iconv -f UTF-16LE -t UTF-8 "$work/$1.log" | tr -d '\r'
  else
    tr -d '\r' <"$work/$1.log"
  fi
}

# expect_exit NAME CODE: true when the last msiexec exited with CODE.
expect_exit() {
  [ "$msiexec_rc" -eq "$2" ] && return 0
  echo "  msiexec ($1) exited with $msiexec_rc, expected $2; the end of its log:"
  msiexec_log "$1" | tail -n 15 | sed 's/^/    /'
  return 1
}

# registry KEY: the values of KEY as "name<TAB>data" lines; false when KEY does not exist.
registry() {
  local out
  out=$(wine reg query "$1" 2>/dev/null) || return 1
  printf '%s\n' "${out//$'\r'/}" | sed -n 's/^    \([^ ].*[^ ]\) \{4\}REG_[A-Z_]* \{4\}\(.*\)$/\1\t\2/p;s/^    \([^ ].*[^ ]\) \{4\}REG_[A-Z_]*$/\1\t/p'
}

# value_in VALUES NAME: the data of value NAME in VALUES, lines as registry prints them.
value_in() {
  awk -F '\t' -v name="$2" 'tolower($1) == tolower(name) { print $2 }' <<<"$1"
}

# registry_value KEY NAME: the data of value NAME of KEY.
registry_value() {
  value_in "$(registry "$1")" "$2"
}

# registry_string KEY NAME: the string value NAME of KEY as the registry holds it. reg query
# prints in the console's code page, which drops the Polish letters; reg export writes UTF-16.
registry_string() {
  wine reg export "$1" "$(windows_path "$work/export.reg")" /y >/dev/null 2>&1 || return 1
  iconv -f UTF-16 -t UTF-8 "$work/export.reg" | tr -d '\r' | sed -n "s/^\"$2\"=\"\(.*\)\"\$/\1/p"
}

# squashed CODE: a product code as Windows Installer names the registry keys of the product.
squashed() {
  local hex=${1//[\{\}-]/} out i
  out=$(rev <<<"${hex:0:8}")$(rev <<<"${hex:8:4}")$(rev <<<"${hex:12:4}")
  for ((i = 16; i < 32; i += 2)); do
    out+=${hex:i+1:1}${hex:i:1}
  done
  echo "$out"
}

# product_code MSI: the package's ProductCode.
product_code() {
  msiinfo export "$1" Property | tr -d '\r' | sed -n 's/^ProductCode\t//p'
}

# kasetron_entries: the uninstall keys whose DisplayName begins with Kasetron (the stand-in's
# package says more after it), one a line.
kasetron_entries() {
  wine reg query "$uninstall_key" /s 2>/dev/null | tr -d '\r' |
    awk '/^HKEY/ { key = $0 } $1 == "DisplayName" && $3 == "Kasetron" { print key }'
}

# expect_equal WHAT FOUND EXPECTED
expect_equal() {
  [ "$2" = "$3" ] && return 0
  echo "  $1 is '$2', expected '$3'"
  return 1
}

# shortcut FOLDER [NAME]: the shortcut NAME.lnk (Kasetron.lnk) in the Start menu's Programs
# (FOLDER "Start Menu/Programs") or on the desktop (FOLDER Desktop), if there is one. Windows
# puts a per-machine installation's shortcuts into all users' folders; Wine into the user's.
shortcut() {
  find "$WINEPREFIX/drive_c/users" "$WINEPREFIX/drive_c/ProgramData" -path "*/$1/${2:-Kasetron}.lnk" 2>/dev/null | head -n 1
}

# only_entry CODE VERSION: true when the one uninstall entry of Kasetron is that of the
# product CODE, at VERSION, with the product's name.
only_entry() {
  expect_equal "the uninstall entries of Kasetron" "$(kasetron_entries)" "HKEY_LOCAL_MACHINE\\${uninstall_key#HKLM\\}\\$1" &&
    expect_equal "DisplayVersion" "$(registry_value "$uninstall_key\\$1" DisplayVersion)" "$2" &&
    expect_equal "DisplayName" "$(registry_string "$uninstall_key\\$1" DisplayName)" "$product_name"
}

# installed_files_are_there: true when Program Files\Kasetron holds exactly the package's files.
installed_files_are_there() {
  local found
  found=$(ls -A "$program_files" 2>/dev/null | sort)
  [ "$found" = "$(printf '%s\n' "${installed_files[@]}" | sort)" ] && return 0
  echo "  Program Files\\Kasetron holds:"
  printf '%s\n' "$found" | sed 's/^/    /'
  return 1
}

# system_path: the system's PATH as the registry holds it.
system_path() {
  registry_value "$environment_key" PATH
}

# on_path_once: true when the system PATH names the install folder once, at its end.
on_path_once() {
  local path
  path=$(system_path)
  [[ "$path" == *";$install_dir" ]] && [ "$(grep -oF ";$install_dir" <<<"$path" | wc -l)" -eq 1 ] && return 0
  echo "  the system PATH does not end in ;$install_dir once: $path"
  return 1
}

passed=0
failed=0

# --- The cases ------------------------------------------------------------------------------
tests_started=$SECONDS
path_before=$(system_path)
code=$(product_code "$msi")
newer_code=$(product_code "$newer_msi")
other_code=$(product_code "$other_msi")
# The journal goes where a technician's goes: into the prefix's %LOCALAPPDATA%\Kasetron.
unset KASETRON_JOURNAL

installs_per_machine() {
  local entry icon
  run_msiexec install /i "$(windows_path "$msi")" && expect_exit install 0 || return 1
  installed_files_are_there || return 1
  [ -n "$(shortcut "Start Menu/Programs")" ] || { echo "  no Start-menu shortcut"; return 1; }
  [ -n "$(shortcut "Start Menu/Programs" "$guide_shortcut")" ] || { echo "  no Start-menu shortcut to the guide"; return 1; }
  [ -z "$(shortcut Desktop)" ] || { echo "  a desktop shortcut without DESKTOP_SHORTCUT=1"; return 1; }
  # The help pages as a browser opens them from the install folder: each link leads there.
  "$repo/tests/help/check-help-pages.py" "$program_files" "${help_pages[@]}" >"$work/help-pages.txt" ||
    { echo "  the installed help pages:"; sed 's/^/    /' "$work/help-pages.txt"; return 1; }
  only_entry "$code" "$version" || return 1
  entry=$(registry "$uninstall_key\\$code")
  expect_equal "Publisher" "$(value_in "$entry" Publisher)" "the kasetron developers" &&
    expect_equal "InstallLocation" "$(value_in "$entry" InstallLocation)" "$install_dir" &&
    expect_equal "HelpLink" "$(value_in "$entry" HelpLink)" "${install_dir}instrukcja.html" &&
    expect_equal "URLInfoAbout" "$(value_in "$entry" URLInfoAbout)" "${install_dir}troubleshooting.html" || return 1
  # Apps & features takes the icon from the product's registration, a copy of ARPPRODUCTICON.
  icon=$(registry_value "$products_key\\$(squashed "$code")" ProductIcon)
  [[ "$icon" == *"\\$code\\kasetron.ico" ]] || { echo "  the product's icon is '$icon'"; return 1; }
  on_path_once
}

# Found through PATH alone: cmd looks for kasetron-cli in the system PATH of the registry.
cli_through_path_finds_the_lock() {
  local journal output
  wine_start_lock || return 1
  output=$(timeout 60 wine cmd /c kasetron-cli identify 2>&1) || { echo "  kasetron-cli identify failed:"; printf '%s\n' "$output" | sed 's/^/    /'; return 1; }
  grep -qF 'Port: COM3 (\\.\COM3)' <<<"$output" && grep -qF 'Zamek R40/Bank, firmware: 3.2' <<<"$output" ||
    { echo "  kasetron-cli identify did not report the lock on COM3:"; printf '%s\n' "$output" | sed 's/^/    /'; return 1; }
  journal=$(find "$WINEPREFIX/drive_c/users" -path '*/AppData/Local/Kasetron/journal.jsonl' | head -n 1)
  [ -n "$journal" ] && grep -q '"action":"identify"' "$journal" ||
    { echo "  no identify record in AppData/Local/Kasetron/journal.jsonl"; return 1; }
}

window_shows_itself() {
  local pid window
  wine_start_lock || return 1
  KASETRON_JOURNAL=NUL wine "${install_dir}kasetron.exe" >"$work/window.out" 2>&1 &
  pid=$!
  window=$(timeout 30 xdotool search --sync --onlyvisible --name '^Kasetron ' | head -n 1) ||
    { echo "  no window titled Kasetron appeared"; kill "$pid" 2>/dev/null; return 1; }
  # The window searches at start: once the lock has answered, it shows the firmware version.
  waited_for grep -q '^rx ' "$work/lock.log" || { echo "  the window asked the lock nothing"; kill "$pid" 2>/dev/null; return 1; }
  sleep 1
  mkdir -p "$(dirname "$screenshot")"
  import -window root "$screenshot"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  echo "  window $window; picture: $screenshot"
}

# The older version has not been removed yet when the failure comes: it is still the one
# installed. Windows' rollback also puts its files back; Wine's deletes the files the failed
# installation wrote, the older version's among them, so only the registration is checked.
failed_upgrade_keeps_the_installed() {
  run_msiexec failing /i "$(windows_path "$failing_msi")" && expect_exit failing "$install_failed" || return 1
  only_entry "$code" "$version"
}

# The same version with the other image is another product (its own ProductCode), which
# finds this one and stops: it neither goes in beside it nor leaves its programs in place.
refuses_the_other_image() {
  [ "$other_code" != "$code" ] || { echo "  $other_version has this package's ProductCode $code"; return 1; }
  run_msiexec other /i "$(windows_path "$other_msi")" && expect_exit other "$install_failed" || return 1
  msiexec_log other | grep -xF "Property(S): KASETRON_SAME_VERSION_DETECTED = $code" >/dev/null ||
    { echo "  the log does not show $code found as the same version; what it says of the search:"
      msiexec_log other | grep -iE "FindRelatedProducts|SAME_VERSION|Return value 3" | tail -n 15 | sed 's/^/    /'
      return 1; }
  only_entry "$code" "$version" && installed_files_are_there
}

upgrades_to_the_newer() {
  run_msiexec upgrade /i "$(windows_path "$newer_msi")" DESKTOP_SHORTCUT=1 && expect_exit upgrade 0 || return 1
  only_entry "$newer_code" "$newer_version" || return 1
  installed_files_are_there || return 1
  grep -qF "$marker" "$program_files/CZYTAJ.txt" || { echo "  CZYTAJ.txt is not the newer package's"; return 1; }
  [ -n "$(shortcut Desktop)" ] || { echo "  no desktop shortcut with DESKTOP_SHORTCUT=1"; return 1; }
  on_path_once
}

# The newer version is installed afresh first: when Wine removes the older one after the newer
# one is in, it drops the whole UpgradeCode registration, the newer one's with it, and then
# finds no newer version to refuse to replace. (Windows takes out the older one's alone.) Wine
# does not log a launch condition's message: the log shows the newer version found instead.
refuses_the_older() {
  run_msiexec newer /i "$(windows_path "$newer_msi")" && expect_exit newer 0 || return 1
  run_msiexec downgrade /i "$(windows_path "$msi")" && expect_exit downgrade "$install_failed" || return 1
  msiexec_log downgrade | grep -xF "Property(S): WIX_DOWNGRADE_DETECTED = $newer_code" >/dev/null ||
    { echo "  the log does not show $newer_code found as a newer version; what it says of the search:"
      msiexec_log downgrade | grep -iE "FindRelatedProducts|DOWNGRADE|UPGRADE|Return value 3" | tail -n 15 | sed 's/^/    /'
      return 1; }
  only_entry "$newer_code" "$newer_version" && installed_files_are_there && grep -qF "$marker" "$program_files/CZYTAJ.txt"
}

removes_all_but_the_journal() {
  run_msiexec remove /x "$(windows_path "$newer_msi")" && expect_exit remove 0 || return 1
  [ -z "$(ls -A "$program_files" 2>/dev/null)" ] || { echo "  left in Program Files\\Kasetron: $(ls -A "$program_files")"; return 1; }
  [ -z "$(shortcut "Start Menu/Programs")$(shortcut "Start Menu/Programs" "$guide_shortcut")$(shortcut Desktop)" ] ||
    { echo "  shortcuts were left: $(shortcut "Start Menu/Programs") $(shortcut "Start Menu/Programs" "$guide_shortcut") $(shortcut Desktop)"; return 1; }
  [ -z "$(kasetron_entries)" ] || { echo "  uninstall entries left: $(kasetron_entries)"; return 1; }
  ! registry "$own_key" >/dev/null || { echo "  $own_key was left"; return 1; }
  # Wine leaves the separator it put before the folder; Windows takes it out too.
  expect_equal "the system PATH" "$(system_path | sed 's/;$//')" "$path_before" || return 1
  find "$WINEPREFIX/drive_c/users" -path '*/AppData/Local/Kasetron/journal.jsonl' | grep -q . ||
    { echo "  the journal was removed"; return 1; }
}

wine_case "msiexec /i $(basename "$msi") /qn: files, help pages, Start-menu shortcuts to the window and the guide, uninstall entry, PATH" installs_per_machine
wine_case "kasetron-cli, found through PATH, identifies the lock on COM3 and journals in %LOCALAPPDATA%\\Kasetron" cli_through_path_finds_the_lock
wine_case "the installed kasetron.exe shows its window" window_shows_itself
wine_case "$other_version (the other image, another ProductCode) over $package_version is refused; $package_version stays" refuses_the_other_image
wine_case "$newer_version failing before its end leaves $version installed" failed_upgrade_keeps_the_installed
wine_case "$newer_version with DESKTOP_SHORTCUT=1 replaces $version: one entry, the new files, a desktop shortcut" upgrades_to_the_newer
wine_case "msiexec /x leaves no file, shortcut, entry, key or PATH entry, and the journal" removes_all_but_the_journal
wine_case "$version over $newer_version is refused; $newer_version stays" refuses_the_older

tests_seconds=$((SECONDS - tests_started))
echo "MSI step: $newer_version package ${newer_seconds}s, X and prefix ${prefix_seconds}s, tests ${tests_seconds}s, total $((SECONDS - step_started))s"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
