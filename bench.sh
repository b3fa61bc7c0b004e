#!/usr/bin/env bash
# Builds the Release preset if needed, then measures the command line and the window against
# a virtual lock paced at 9600 baud, and the journal's readers over a 100 MB journal written
# into build/, and prints the tables (see docs/benchmarks.md).
# Extra arguments go to bench/run-benchmarks.py (e.g. --runs 3, --adapter-runs 0, --journal-only).
set -euo pipefail
cd "$(dirname "$0")"

# GNU time measures the command line's own peak memory.
tools/ensure-packages.sh time

if [ ! -f build/build.ninja ]; then
    cmake --preset default
fi
cmake --build --preset default

exec python3 bench/run-benchmarks.py --bin build/bin "$@"
