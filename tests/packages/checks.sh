# shellcheck shell=bash
# The package checks' way of counting and reporting, sourced by their scripts: each check
# prints PASS, FAIL or SKIPPED, and the counts go into passed, failed and skipped.

skip_status=77
passed=0
failed=0
skipped=0

# check NAME FUNCTION [ARGS...]: runs FUNCTION and counts it; FUNCTION says what went wrong on
# stdout, and returns skip_status where this machine cannot tell.
check() {
  local name=$1 rc=0
  shift
  "$@" || rc=$?
  if [ "$rc" -eq 0 ]; then
    echo "PASS: $name"
    passed=$((passed + 1))
  elif [ "$rc" -eq "$skip_status" ]; then
    echo "SKIPPED: $name"
    skipped=$((skipped + 1))
  else
    echo "FAIL: $name"
    failed=$((failed + 1))
  fi
}

# complain TEXT [FILE]: says what went wrong, with FILE's lines indented; always false.
complain() {
  echo "  $1"
  if [ -n "${2:-}" ]; then
    sed 's/^/    /' "$2"
  fi
  return 1
}

# says TEXT LOG: whether LOG holds TEXT, lines wrapped anywhere (as CMake wraps its messages).
says() {
  tr -s ' \n' ' ' <"$2" | grep -qF -- "$1"
}
