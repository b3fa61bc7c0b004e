#!/usr/bin/env bash
# Builds the tool and shows it at work against a virtual lock mapped to COM3.
set -euo pipefail
cd "$(dirname "$0")"

cmake --preset default >/dev/null
cmake --build --preset default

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
KASETRON_PORTS="::$pty" build/bin/kasetron-cli identify
