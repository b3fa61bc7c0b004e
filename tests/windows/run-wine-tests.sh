#!/usr/bin/env bash
# The Windows programs under Wine, against virtual locks on pseudo-terminals:
#   - wine-lock-link-tests (Linux) runs lock-link-probe.exe over COM3 and COM32, one case
#     at a time, and checks what the lock link did over the Win32 serial layer;
#   - kasetron-cli.exe identify/read/write against the virtual-lock program on COM3, and its
#     ports and --version (+standin for the stand-in image, which reaches no lock without
#     KASETRON_STANDIN_UPGRADE=1); a lock behind a Bluetooth serial port (COM5, registered in
#     the prefix as Windows' Bluetooth stack does) is found only when --ports names it;
#   - kasetron-cli.exe journals a write under the prefix's %LOCALAPPDATA%\Kasetron and lists
#     it, as a table and as CSV;
#   - kasetron-cli.exe from the Windows zip that ./package.sh made, identify on COM3.
# Called by test.sh after the native build. Installs nothing; builds what is missing (the
# cross build in build-windows, the Linux side in build). KASETRON_WINDOWS_BUILD names another
# cross build: test.sh names ./package.sh's, so that the programs tested are the zip's and
# nothing is cross-built twice. Every Wine run happens in a throw-away prefix that is removed
# at the end.
#
# Prints "Wine step SKIPPED: <why>" and exits 0 when Wine or the cross compiler cannot run
# here. Otherwise ends with "N passed, N failed" and exits 1 if anything failed.
set -euo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=wine-prefix.sh
source "$repo/tests/windows/wine-prefix.sh"
native_build=${KASETRON_NATIVE_BUILD:-$repo/build}
windows_build=${KASETRON_WINDOWS_BUILD:-$repo/build-windows}
cross_compiler=x86_64-w64-mingw32-g++-posix
lock_wait_seconds=10

skip() {
  echo "Wine step SKIPPED: $*"
  exit 0
}

command -v wine >/dev/null || skip "wine is not installed (apt-get install wine wine64)"
command -v wineserver >/dev/null || skip "wineserver is not installed (apt-get install wine wine64)"
command -v "$cross_compiler" >/dev/null || skip "$cross_compiler is not installed (apt-get install g++-mingw-w64-x86-64)"

step_started=$SECONDS

# --- Builds ---------------------------------------------------------------------------------
if [ ! -f "$windows_build/build.ninja" ]; then
  cmake -S "$repo" -B "$windows_build" -G Ninja --toolchain "$repo/cmake/mingw-w64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DKASETRON_WERROR=ON
fi
cmake --build "$windows_build"
if [ ! -f "$native_build/build.ninja" ]; then
  cmake -S "$repo" -B "$native_build" -G Ninja -DCMAKE_BUILD_TYPE=Release
fi
cmake --build "$native_build" --target wine-lock-link-tests virtual-lock

cli_exe=$windows_build/bin/kasetron-cli.exe
probe_exe=$windows_build/bin/lock-link-probe.exe
driver=$native_build/bin/wine-lock-link-tests
virtual_lock=$native_build/bin/virtual-lock
built_image=$(sed -n 's/^KASETRON_FIRMWARE_IMAGE:FILEPATH=//p' "$windows_build/CMakeCache.txt")
built_version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$windows_build/CMakeCache.txt")
# What the programs' version and their packages' names add for the stand-in image.
built_standin=""
if cmp -s "$built_image" "$repo/firmware/standin-image.bin"; then
  built_standin=+standin
fi
built_seconds=$((SECONDS - step_started))

# --- A throw-away Wine prefix with COM3 and COM32 mapped to our symlinks ---------------------
work=$(mktemp -d "${TMPDIR:-/tmp}/kasetron-wine.XXXXXX")
ports=$work/ports
mkdir "$ports"
lock_pid=""

wine_environment "$work/prefix"
# Headless: no Wine window may open on a display the tests happen to have.
unset DISPLAY WAYLAND_DISPLAY
# The Windows programs find their ports through the prefix's mapping below; this keeps
# anything on the Linux side that reads the variable on the same pseudo-terminal.
export KASETRON_PORTS="::$ports/com3"
# The journal is off (Windows has no empty variables: the null device turns it off), but for
# the one case that looks for it in the prefix's own place.
export KASETRON_JOURNAL=NUL

cleanup() {
  wine_stop_session
  wine_stop_lock
  rm -rf "$work"
}
trap cleanup EXIT

prefix_started=$SECONDS
wine_make_prefix "$work/wineboot.log" || skip "Wine cannot make a prefix here: $(tail -n 1 "$work/wineboot.log")"

# COM5 also stands for a Bluetooth serial port and COM4 for an FTDI adapter with its latency
# timer: devices of the ports class as their drivers register them. COM5 leads to a symlink of
# its own, so that a lock can stand behind the Bluetooth port.
{
  printf 'Windows Registry Editor Version 5.00\r\n\r\n'
  wine_ports_registry "$ports" 3 5 32
  wine_bluetooth_port_registry 5
  wine_port_device_registry 'FTDIBUS\VID_0403+PID_6001+A50285BIA\0000' 4 "USB Serial Port" 16
} >"$work/ports.reg"
wine reg import "$work/ports.reg" >"$work/reg.log" 2>&1 || skip "Wine cannot run its own reg.exe here: $(tail -n 1 "$work/reg.log")"
wine_new_session "$work/wineserver.log"

waited=0
until wine_only_our_ports "$ports" 3 5 32; do
  if ((waited >= lock_wait_seconds * 10)); then
    echo "Wine step FAILED: the prefix did not map COM1..COM32 as asked; nothing was run" >&2
    ls -l "$WINEPREFIX/dosdevices" >&2
    exit 1
  fi
  sleep 0.1
  waited=$((waited + 1))
done
prefix_seconds=$((SECONDS - prefix_started))

# --- The lock link over the Win32 serial layer ------------------------------------------------
tests_started=$SECONDS
passed=0
failed=0

driver_rc=0
KASETRON_WINE=$(command -v wine) KASETRON_WINE_PROBE=$probe_exe KASETRON_WINE_PORTS=$ports \
  "$driver" > "$work/driver.log" 2>&1 || driver_rc=$?
# Into a file, not through a pipe: a Windows program left running by a test that died would
# hold the pipe open, and the step would wait for it for ever.
cat "$work/driver.log"
driver_passed=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\{0,1\}\.$/\1/p' "$work/driver.log")
driver_failed=$(sed -n 's/^\[  FAILED  \] \([0-9]*\) tests\{0,1\}, listed below:$/\1/p' "$work/driver.log")
passed=$((passed + ${driver_passed:-0}))
failed=$((failed + ${driver_failed:-0}))
if [ "$driver_rc" -ne 0 ] && [ -z "$driver_failed" ]; then
  echo "FAIL: wine-lock-link-tests ended with status $driver_rc before its summary"
  failed=$((failed + 1))
fi

# --- kasetron-cli.exe against the virtual-lock program ------------------------------------------
cli_output=""
# run_cli EXPECTED_EXIT ARGS... — runs kasetron-cli.exe; true when it exits as expected.
run_cli() {
  local expected=$1 rc=0
  shift
  cli_output=$(wine "$cli_exe" "$@" 2>&1) || rc=$?
  cli_output=${cli_output//$'\r'/}
  if [ "$rc" -ne "$expected" ]; then
    echo "  kasetron-cli $* exited with $rc, expected $expected; it printed:"
    printf '%s\n' "$cli_output" | sed 's/^/    /'
    return 1
  fi
}

# run_cli_in_console EXPECTED_EXIT ARGS... — as run_cli, but with a console: the program runs
# on a pseudo-terminal of script(1), where Wine gives it a console and shows what reaches the
# console in the terminal's UTF-8. Wine's cursor and title sequences are taken out, and the
# spaces too: Wine may draw a blank as a cursor move.
run_cli_in_console() {
  local expected=$1 rc=0
  shift
  cli_output=$(LANG=C.UTF-8 script -qec "$(printf '%q ' wine "$cli_exe" "$@")" /dev/null) || rc=$?
  cli_output=$(printf '%s' "$cli_output" | sed 's/\x1b\[[0-9;?]*[A-Za-z]//g; s/\x1b\][^\x07]*\x07//g' | tr -d '\r ')
  if [ "$rc" -ne "$expected" ]; then
    echo "  kasetron-cli $* in a console exited with $rc, expected $expected; it showed:"
    printf '%s\n' "$cli_output" | sed 's/^/    /'
    return 1
  fi
}

# expect_text TEXT [WHERE] — true when TEXT is in the last output (or in the file WHERE).
expect_text() {
  local where=${2:-}
  if [ -n "$where" ]; then
    grep -qF -- "$1" "$where" && return 0
    echo "  missing in $(basename "$where"): $1"
    return 1
  fi
  printf '%s\n' "$cli_output" | grep -qF -- "$1" && return 0
  echo "  missing in the output: $1"
  printf '%s\n' "$cli_output" | sed 's/^/    /'
  return 1
}

# expect_line REGEX — true when a line of the last output matches the extended expression.
expect_line() {
  printf '%s\n' "$cli_output" | grep -qE -- "$1" && return 0
  echo "  no line matching $1 in the output:"
  printf '%s\n' "$cli_output" | sed 's/^/    /'
  return 1
}

cli_case() {
  local name=$1
  shift
  wine_case "kasetron-cli.exe $name" "$@"
}

identify_finds_the_lock() {
  wine_start_lock &&
    run_cli 0 identify && expect_text 'Port: COM3 (\\.\COM3)' && expect_text "Zamek R40/Bank, firmware: 3.2" &&
    expect_text "Słowo urządzenia: 0x0041"
}

read_shows_the_settings() {
  wine_start_lock --settings "00 28 3C 12 01 FF FF FF" &&
    run_cli 0 --json read && expect_text '"port": "COM3", "device": "\\\\.\\COM3"' &&
    expect_text '"settings_bytes": "00 28 3C 12 01 FF FF FF"' &&
    expect_text '"t1": 40'
}

write_then_read_back() {
  wine_start_lock &&
    run_cli 0 write --t1 7 --n 2 && run_cli 0 --json read && expect_text '"t1": 7' && expect_text '"n": 2'
}

older_lock_is_upgraded() {
  wine_start_lock --version 1 --image "$built_image" &&
    run_cli 0 identify && run_cli 0 --json identify && expect_text '"version": "3.2"' &&
    expect_text "image matches; record matches the device word" "$work/lock.log"
}

# Without KASETRON_STANDIN_UPGRADE=1 (Windows has no empty variables: 0) the stand-in reaches
# no lock: exit 5, the variable named, not one upgrade frame on the line.
standin_is_refused_without_the_variable() {
  local rc=0
  wine_start_lock --version 1 --image "$built_image" || return 1
  export KASETRON_STANDIN_UPGRADE=0
  run_cli 5 identify && expect_text "KASETRON_STANDIN_UPGRADE=1" && expect_text "Zamek R40/Bank, firmware: 3.1" || rc=1
  export KASETRON_STANDIN_UPGRADE=1
  [ "$rc" -eq 0 ] || return 1
  ! grep -q '^rx 00 15 5A ' "$work/lock.log" || { echo "  the lock received the upgrade's start"; return 1; }
}

no_lock_is_exit_3() {
  run_cli 3 identify && expect_text "Brak połączenia z Zamkiem."
}

# A loopback plug on COM3: the search says so after "no lock", with the fix.
no_lock_names_a_loopback() {
  wine_start_lock --echo &&
    run_cli 3 --ports 3 identify &&
    expect_text 'COM3 (\\.\COM3): wraca to, co wysłano — zworka RX–TX albo wtyk pętli zwrotnej zamiast kabla do Zamka'
}

# Wine sets the pty's speed as SetCommState asks: doctor finds a lock at 19200 and a lock at 9600.
doctor_finds_the_speed_and_the_lock() {
  wine_start_lock --baud 19200 &&
    run_cli 3 --ports 3 --json doctor && expect_text '"verdict":"wrong_speed"' && expect_text '"speed":19200' &&
    wine_start_lock && run_cli 0 --ports 3 doctor && expect_text 'COM3 (\\.\COM3): Zamek R40/Bank odpowiada przy 9600 b/s'
}

silent_lock_is_exit_4() {
  wine_start_lock --fault 'silence@6b*3' &&
    run_cli 4 read && expect_text "Błąd komunikacji z Zamkiem."
}

# The lock got settings writes, and every one was exactly FRAME (the bytes after "rx ").
lock_wrote_only() {
  local writes
  writes=$(grep '^rx 00 0D 4B ' "$work/lock.log" | sort -u)
  [ "$writes" = "rx $1" ] && return 0
  echo "  the lock received other settings writes than rx $1:"
  printf '%s\n' "$writes" | sed 's/^/    /'
  return 1
}

# The first identify reply 120 ms late and the first ACK 90 ms late: the write writes the lock's
# own settings with T1 50, and nothing else.
write_after_late_replies_writes_what_it_asked() {
  wine_start_lock --fault 'delay=120@4d' --fault 'delay=90@4b' &&
    run_cli 0 write --t1 50 && expect_text "Zapisano konfigurację: 00 32 3C 12 01 FF FF FF" &&
    lock_wrote_only "00 0D 4B 00 32 3C 12 01 FF FF FF 4B 6D"
}

# Behind an adapter that holds every reply 100 ms the lock is not used: the message names the
# late replies and where Windows sets the adapter's latency timer.
late_lock_behind_a_slow_adapter_is_named() {
  wine_start_lock --adapter-latency 100 &&
    run_cli 3 --ports 3 read && expect_text 'COM3 (\\.\COM3): Zamek odpowiada, ale za późno: po ' &&
    expect_text 'Latency Timer (ms) = 1' && ! grep -q '^rx 00 05 6B' "$work/lock.log"
}

# The prefix defines COM1 to COM32 (see above) and Wine gives the machine's own serial devices
# COM33 and up: the listing names them all by the system's device names and opens none.
ports_lists_com3() {
  run_cli 0 ports && printf '%s\n' "$cli_output" | grep -qE '^COM3 +\\\\\.\\COM3 +dostępny$' ||
    { echo "  no line 'COM3  \\.\COM3  dostępny' in:"; printf '%s\n' "$cli_output" | sed 's/^/    /'; return 1; }
  run_cli 0 ports --json && expect_text '{"port": "COM3", "device": "\\\\.\\COM3", "state": "usable"}'
}

# A console shows bytes in its own code page (437 here, 852 on a Polish Windows): the Polish
# letters arrive right only when the program writes them to the console as UTF-16.
polish_letters_in_a_console() {
  local usage="znajdź Zamek i pokaż wersję firmware" no_lock="Brak połączenia z Zamkiem."
  run_cli_in_console 0 --help && expect_text "${usage// /}" &&
    run_cli_in_console 3 --ports 3 identify && expect_text "${no_lock// /}"
}

# true when the lock's log shows no frame received.
nothing_received() {
  ! grep -q '^rx ' "$work/lock.log" && return 0
  echo "  the lock received frames:"
  sed 's/^/    /' "$work/lock.log"
  return 1
}

# COM5 is a Bluetooth serial port (see the prefix above): a search leaves it out unless --ports
# names it, and the listing says why.
bluetooth_port_only_when_named() {
  lock_port=5 wine_start_lock &&
    run_cli 3 identify && expect_text "Brak połączenia z Zamkiem." && nothing_received &&
    run_cli 0 --ports 5 identify && expect_text 'Port: COM5 (\\.\COM5)' &&
    run_cli 0 ports && expect_line '^COM5 +\\\\\.\\COM5 +pominięty: Bluetooth +Standard Serial over Bluetooth link \(COM5\)$' &&
    run_cli 0 ports --json && expect_text '"state": "left_out", "left_out": "bluetooth"'
}

# The serial layer's own listing from SetupAPI, through the probe: what leaves a port out, the
# FTDI adapter's latency timer, and the ports a search opens unasked (all but COM5). ports then
# shows the timer with the way to lower it on Windows.
listing_from_setupapi() {
  { cli_exe=$probe_exe run_cli 0 listed:3 listed:4 listed:5 scanmask &&
    [ "$cli_output" = $'listed:3 no -\nlisted:4 no 16\nlisted:5 bluetooth -\nscanmask 0xffffffef' ] ||
    { echo "  the probe printed:"; printf '%s\n' "$cli_output" | sed 's/^/    /'; return 1; }; } &&
    run_cli 0 ports &&
    expect_line '^COM4 .*opóźnienie adaptera \(latency timer\) 16 ms: .*Menedżerze urządzeń \(Właściwości portu, Ustawienia portu, Zaawansowane, Latency Timer\)$'
}

version_names_the_built_in_image() {
  run_cli 0 --version && expect_line "^kasetron-cli ${built_version//./\\.}${built_standin/+/\\+}\$" &&
    expect_text "SHA-256: $(sha256sum "$built_image" | cut -d ' ' -f 1)" &&
    expect_text "$(stat -c %s "$built_image") bajtów"
}

# Without KASETRON_JOURNAL the journal is the user's %LOCALAPPDATA%\Kasetron\journal.jsonl, here
# the throw-away prefix's. Its CSV reaches a file with CR LF as written, not CR CR LF.
journal_in_local_app_data() {
  local journal csv=$work/journal.csv
  wine_start_lock && run_cli 0 write --t1 50 && run_cli 0 journal --where &&
    expect_line '^C:\\users\\[^\\]+\\AppData\\Local\\Kasetron\\journal\.jsonl$' || return 1
  journal=$(find "$WINEPREFIX/drive_c/users" -path '*/AppData/Local/Kasetron/journal.jsonl' | head -n 1)
  [ -n "$journal" ] || { echo "  no journal.jsonl under the prefix's AppData/Local/Kasetron"; return 1; }
  expect_text '"program":"kasetron-cli"' "$journal" && expect_text '"action":"write"' "$journal" &&
    expect_text '"t1":50' "$journal" &&
    run_cli 0 journal && expect_line '^[0-9]{8}-[0-9]{9}-[0-9a-f]{6} .* zapis +wykonano +COM3 +0x0041 ' || return 1
  wine "$cli_exe" journal --csv >"$csv" 2>"$work/csv.err" ||
    { echo "  journal --csv failed: $(cat "$work/csv.err")"; return 1; }
  [ "$(head -c 3 "$csv" | od -An -tx1 | tr -d ' ')" = efbbbf ] || { echo "  the CSV has no byte order mark"; return 1; }
  [ "$(grep -c $'\r$' "$csv")" -eq 2 ] && ! grep -q $'\r\r' "$csv" ||
    { echo "  the CSV's lines do not end in one CR LF each:"; od -c "$csv" | head -n 5 | sed 's/^/    /'; return 1; }
}

unset_journal_for() {
  local rc=0
  unset KASETRON_JOURNAL
  "$@" || rc=$?
  export KASETRON_JOURNAL=NUL
  return "$rc"
}

cli_case "identify finds the lock on COM3" identify_finds_the_lock
cli_case "read shows the lock's settings" read_shows_the_settings
cli_case "write then read gives the written values" write_then_read_back
cli_case "identify upgrades an older lock" older_lock_is_upgraded
standin_case="the stand-in reaches no lock without KASETRON_STANDIN_UPGRADE=1"
if [ -n "$built_standin" ]; then
  cli_case "$standin_case" standin_is_refused_without_the_variable
else
  echo "SKIPPED: kasetron-cli.exe $standin_case (the programs carry another image)"
fi
cli_case "identify without a lock exits 3" no_lock_is_exit_3
cli_case "read from a silent lock exits 4" silent_lock_is_exit_4
cli_case "write after a late identify reply and a late ACK writes only what it asked" write_after_late_replies_writes_what_it_asked
cli_case "a lock behind a 100 ms adapter is named late, with the Windows fix" late_lock_behind_a_slow_adapter_is_named
cli_case "no lock: a loopback is named with its fix" no_lock_names_a_loopback
cli_case "doctor finds a lock at 19200, and one at 9600 with exit 0" doctor_finds_the_speed_and_the_lock
cli_case "ports lists COM3 as \\\\.\\COM3" ports_lists_com3
cli_case "--version names the built-in image and its SHA-256" version_names_the_built_in_image
cli_case "a Bluetooth port is searched only when --ports names it" bluetooth_port_only_when_named
cli_case "the listing reads SetupAPI: Bluetooth, latency timer, scan mask; ports shows the timer" listing_from_setupapi
cli_case "prints Polish letters in a console, on standard output and error" polish_letters_in_a_console
cli_case "journals a write under %LOCALAPPDATA%\\Kasetron and lists it, CSV with CR LF" unset_journal_for journal_in_local_app_data

# --- kasetron-cli.exe as the Windows zip carries it ---------------------------------------------
# The zip is ./package.sh's (test.sh makes it in its package step), named with +standin when it
# carries the stand-in image. Without one this case cannot run: it says SKIPPED, not PASS.
packaged_zip=""
for candidate in "$repo/build/packages/kasetron-$built_version"{,+standin}-windows-x64.zip; do
  if [ -f "$candidate" ]; then
    packaged_zip=$candidate
  fi
done

zip_cli_identifies_the_lock() {
  unzip -q -o "$packaged_zip" kasetron-cli.exe -d "$work/zip" && wine_start_lock &&
    cli_exe=$work/zip/kasetron-cli.exe run_cli 0 identify && expect_text 'Port: COM3 (\\.\COM3)' &&
    expect_text "Zamek R40/Bank, firmware: 3.2"
}

zip_case="from the zip: identify finds the lock on COM3"
if [ -n "$packaged_zip" ]; then
  cli_case "$zip_case" zip_cli_identifies_the_lock
else
  echo "SKIPPED: kasetron-cli.exe $zip_case (no build/packages/kasetron-$built_version[+standin]-windows-x64.zip: ./package.sh makes it)"
fi

tests_seconds=$((SECONDS - tests_started))
echo "Wine step: builds ${built_seconds}s, prefix ${prefix_seconds}s, tests ${tests_seconds}s, total $((SECONDS - step_started))s"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
