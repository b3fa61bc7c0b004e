#!/usr/bin/env bash
# The Win32 window, kasetron.exe, under Wine on an X server of its own, driven as the operator
# drives it: wine-window-tests (Linux, GoogleTest) starts it against virtual locks on COM3,
# types and clicks with xdotool and reads what it shows through window-probe.exe; what a screen
# reader reads of it window-reader.exe reads, the window made in its own process. COM5 stands
# for a Bluetooth serial port, as in run-wine-tests.sh: the window's search must ask nothing
# of a lock behind it. The window after a read is saved as build/screenshots/windows-main.png,
# a message box as build/screenshots/windows-message.png, the window at start with Windows at
# 100 %, 150 % and 200 % as windows-dpi-96.png, -144.png and -192.png.
# Called by test.sh after run-wine-tests.sh. Installs nothing; builds what it needs (the cross
# build with the window in build-windows, or in the one KASETRON_WINDOWS_BUILD names, the
# driver in build). The Wine prefix and the X server are throw-away ones, gone at the end.
#
# Prints "Wine window step SKIPPED: <why>" and exits 0 when Wine, Xvfb, xdotool, ImageMagick
# or the cross compiler cannot run here. Otherwise ends with "N passed, N failed" and exits 1
# if anything failed.
set -euo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=wine-prefix.sh
source "$repo/tests/windows/wine-prefix.sh"
native_build=${KASETRON_NATIVE_BUILD:-$repo/build}
windows_build=${KASETRON_WINDOWS_BUILD:-$repo/build-windows}
screenshots=$repo/build/screenshots
# Room for the window at 200 % (1210 pixels high inside its frame).
screen=1600x1400x24

skip() {
  echo "Wine window step SKIPPED: $*"
  exit 0
}

for tool in wine wineserver Xvfb xdotool import convert identify x86_64-w64-mingw32-g++-posix; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done

step_started=$SECONDS

# --- Builds ---------------------------------------------------------------------------------
# Configured only when it lacks the window or warnings as errors: the tree may be the one
# ./package.sh made the zip in, which keeps the configuration it packed with.
windows_cache=$windows_build/CMakeCache.txt
if ! { grep -qxF KASETRON_BUILD_UI:BOOL=ON "$windows_cache" && grep -qxF KASETRON_WERROR:BOOL=ON "$windows_cache"; } 2>/dev/null; then
  cmake -S "$repo" -B "$windows_build" -G Ninja --toolchain "$repo/cmake/mingw-w64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DKASETRON_BUILD_UI=ON -DKASETRON_WERROR=ON >/dev/null
fi
cmake --build "$windows_build" --target kasetron window-probe window-reader
if [ ! -f "$native_build/build.ninja" ]; then
  cmake -S "$repo" -B "$native_build" -G Ninja -DCMAKE_BUILD_TYPE=Release
fi
cmake --build "$native_build" --target wine-window-tests
built_seconds=$((SECONDS - step_started))

work=$(mktemp -d "${TMPDIR:-/tmp}/kasetron-wine-window.XXXXXX")
ports=$work/ports
mkdir "$ports"

# The wine server goes first, so that no Windows program sees its port or display vanish.
cleanup() {
  wine_stop_session
  wine_stop_x_server
  rm -rf "$work"
}
trap cleanup EXIT

# --- An X server of our own -----------------------------------------------------------------
prefix_started=$SECONDS
wine_start_x_server "$work" "$screen" || skip "Xvfb did not start: $(tail -n 1 "$work/xvfb.log")"

# --- A throw-away Wine prefix: COM3, COM5 are our symlinks, COM1..COM32 have no other device -
wine_environment "$work/prefix"

wine_make_prefix "$work/wineboot.log" || skip "Wine cannot make a prefix here: $(tail -n 1 "$work/wineboot.log")"

# COM5 also stands for a Bluetooth serial port, registered as Windows' Bluetooth stack does,
# with a symlink of its own so that a lock can stand behind the port the search leaves out.
# Wine draws the window's frame itself (Managed=N): there is no window manager on this display.
{
  printf 'Windows Registry Editor Version 5.00\r\n\r\n'
  wine_ports_registry "$ports" 3 5
  wine_bluetooth_port_registry 5
  printf '\r\n[HKEY_CURRENT_USER\\Software\\Wine\\X11 Driver]\r\n"Managed"="N"\r\n'
} >"$work/prefix.reg"
wine reg import "$work/prefix.reg" >"$work/reg.log" 2>&1 || skip "Wine cannot run its own reg.exe here: $(tail -n 1 "$work/reg.log")"
wine_new_session "$work/wineserver.log"
if ! waited_for wine_only_our_ports "$ports" 3 5; then
  echo "Wine window step FAILED: the prefix did not map COM1..COM32 as asked; nothing was run" >&2
  ls -l "$WINEPREFIX/dosdevices" >&2
  exit 1
fi
prefix_seconds=$((SECONDS - prefix_started))

# --- The window's tests -------------------------------------------------------------------------
tests_started=$SECONDS
rm -f "$screenshots"/windows-*.png
driver_rc=0
KASETRON_WINE=$(command -v wine) KASETRON_WINE_PORTS=$ports \
  KASETRON_WINE_WINDOW=$windows_build/bin/kasetron.exe \
  KASETRON_WINE_WINDOW_PROBE=$windows_build/bin/window-probe.exe \
  KASETRON_WINE_WINDOW_READER=$windows_build/bin/window-reader.exe \
  KASETRON_SCREENSHOTS=$screenshots \
  "$native_build/bin/wine-window-tests" > "$work/driver.log" 2>&1 || driver_rc=$?
# Into a file, not through a pipe: a window left running by a test that died would hold the
# pipe open, and the step would wait for it for ever.
cat "$work/driver.log"
tests_seconds=$((SECONDS - tests_started))

passed=$(grep -c '^\[       OK \]' "$work/driver.log" || true)
failed=$(grep -cE '^\[  FAILED  \] .* \([0-9]+ ms\)$' "$work/driver.log" || true)
if [ "$driver_rc" -ne 0 ] && [ "$failed" -eq 0 ]; then
  echo "FAIL: wine-window-tests ended with status $driver_rc before its summary"
  failed=1
fi
ls "$screenshots"/windows-*.png 2>/dev/null | sed 's/^/Picture: /' || true
echo "Wine window step: builds ${built_seconds}s, X and prefix ${prefix_seconds}s, tests ${tests_seconds}s, total $((SECONDS - step_started))s"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
