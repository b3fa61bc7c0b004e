#!/usr/bin/env bash
# Builds the tool and opens its window against a virtual lock on COM3. Without a display
# the window runs under Xvfb and its picture after the first identification is saved.
# Extra arguments go to the virtual lock (e.g. ./run.sh --version 1 for an upgrade).
set -euo pipefail
cd "$(dirname "$0")"

tools/ensure-packages.sh cmake ninja-build g++ libgtest-dev nlohmann-json3-dev qt6-base-dev libxcb1-dev pkgconf xvfb xauth fonts-liberation
headless=true
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  headless=false
fi
# Only what runs here: the window and the virtual lock, and without a display the program that
# takes the window's picture; the tests, fuzzers and Wine drivers are ./test.sh's.
targets=(kasetron virtual-lock)
if "$headless"; then
  targets+=(window-snapshot)
fi
cmake --preset default >/dev/null
cmake --build --preset default --target "${targets[@]}"

lock_output=$(mktemp)
build/bin/virtual-lock "$@" >"$lock_output" &
lock_pid=$!
trap 'kill "$lock_pid" 2>/dev/null; wait "$lock_pid" 2>/dev/null; rm -f "$lock_output"' EXIT
until [ -s "$lock_output" ]; do
  kill -0 "$lock_pid" 2>/dev/null || { echo "virtual-lock did not start" >&2; exit 1; }
  sleep 0.05
done
pty=$(head -n 1 "$lock_output")
echo "Wirtualny Zamek na $pty (COM3)"

# COM1 and COM2 do not exist, COM3 is the virtual lock: nothing else is probed.
export KASETRON_PORTS="::$pty"
# A virtual lock's visits belong in a journal of the demo's own, not in the technician's.
export KASETRON_JOURNAL=${KASETRON_JOURNAL-$PWD/build/demo-journal.jsonl}
echo "Dziennik serwisowy: ${KASETRON_JOURNAL:-wyłączony}"
# The lock is the virtual one: an older one (./run.sh --version 1) may get the stand-in image.
export KASETRON_STANDIN_UPGRADE=1
if ! "$headless"; then
  build/bin/kasetron
else
  screenshot=build/screenshots/run.png
  mkdir -p "$(dirname "$screenshot")"
  echo "Brak ekranu: okno działa pod Xvfb, obraz po pierwszej identyfikacji: $screenshot"
  QT_QPA_PLATFORM=xcb xvfb-run --auto-servernum --server-args='-screen 0 1024x768x24' \
    build/bin/window-snapshot "$screenshot"
fi
