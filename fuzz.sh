#!/usr/bin/env bash
# Builds the libFuzzer targets of the lock link (clang, AddressSanitizer + UndefinedBehavior-
# Sanitizer) in build-fuzz/ and runs each for as long as asked, then prints what each did.
#
#   ./fuzz.sh [-j jobs] [seconds per target] [target...]
#
# Default: 60 s per target, all targets, one at a time (-j 2 runs two at once). The corpus
# each run grows is kept in build-fuzz/fuzz-run/corpus/<target> and the next run starts from
# it; findings land in build-fuzz/fuzz-run/findings/<target>/. See docs/fuzzing.md.
set -euo pipefail
cd "$(dirname "$0")"

jobs=1
if [ "${1:-}" = "-j" ]; then
  jobs=$2
  shift 2
fi
seconds=${1:-60}
shift || true
targets=("$@")

build=build-fuzz
run_dir=$build/fuzz-run
cmake --preset fuzz >/dev/null
if ((${#targets[@]})); then
  cmake --build --preset fuzz --target "${targets[@]/#/fuzz_}"
else
  cmake --build --preset fuzz
  for program in "$build"/bin/fuzz_*; do
    targets+=("${program##*/fuzz_}")
  done
fi

run_target() {
  local target=$1
  local corpora=("$run_dir/corpus/$target" "tests/fuzz/corpus/$target")
  [ -d "tests/fuzz/regressions/$target" ] && corpora+=("tests/fuzz/regressions/$target")
  mkdir -p "$run_dir/corpus/$target" "$run_dir/findings/$target"
  # Nothing on the memory line sleeps: an input that runs for seconds is a hang.
  "$build/bin/fuzz_$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$run_dir/findings/$target/" "${corpora[@]}" >"$run_dir/$target.log" 2>&1 || true
}

stat_of() {
  sed -n "s/^stat::$2: *//p" "$run_dir/$1.log"
}

# cov, ft and corpus size from the last status line libFuzzer printed.
status_of() {
  grep -E '^#[0-9]+' "$run_dir/$1.log" | tail -n 1 |
    sed -E 's/.*cov: ([0-9]+) ft: ([0-9]+) corp: ([0-9]+)\/.*/\1 \2 \3/'
}

mkdir -p "$run_dir"
echo "Fuzzing ${targets[*]} for ${seconds} s each, $jobs at a time"
for target in "${targets[@]}"; do
  while (($(jobs -rp | wc -l) >= jobs)); do
    wait -n
  done
  run_target "$target" &
done
wait

findings=0
printf '%-14s %8s %12s %9s %6s %7s %7s %9s %9s\n' target seconds execs exec/s cov ft corpus rss_mb findings
for target in "${targets[@]}"; do
  read -r cov ft corpus <<<"$(status_of "$target")"
  found=$(find "$run_dir/findings/$target" -type f | wc -l)
  findings=$((findings + found))
  printf '%-14s %8s %12s %9s %6s %7s %7s %9s %9s\n' "$target" "$seconds" \
    "$(stat_of "$target" number_of_executed_units)" "$(stat_of "$target" average_exec_per_sec)" \
    "$cov" "$ft" "$corpus" "$(stat_of "$target" peak_rss_mb)" "$found"
done

if ((findings)); then
  echo "Findings in $run_dir/findings/ (logs: $run_dir/<target>.log). Once fixed, keep each as"
  echo "tests/fuzz/regressions/<target>/<name>: the replay test runs it from then on."
  exit 1
fi
