#!/usr/bin/env bash
# The .deb on a fresh Debian 12, as a new user gets it: a root made with debootstrap
# --variant=minbase, the package installed there with apt-get from Debian's archive (its
# Depends alone, no Recommends), and its window run there against a virtual lock of this
# machine, on an X server of its own. The window must find the lock and draw in Liberation
# Sans; its picture goes to build/screenshots/debian12-window.png.
#
#   tests/packages/fresh-debian.sh prepare    makes the root once (build/debian12-root)
#   tests/packages/fresh-debian.sh check DEB  installs DEB into a throw-away copy and runs it
#
# Needs root (or sudo without a password), debootstrap, mount namespaces and the network; where
# one is missing it says why and exits 77, which run-package-tests.sh reports as SKIPPED.
# Otherwise it exits 0, or 1 after saying what went wrong. Everything it mounts lives in a
# mount namespace of its own and goes with it. The root and the downloaded packages stay in
# build/ for the next run (owned by root).
set -euo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
root=$repo/build/debian12-root
archives=$repo/build/debian12-apt-archives
screenshot=$repo/build/screenshots/debian12-window.png
virtual_lock=$repo/build/bin/virtual-lock
mirror=http://deb.debian.org/debian
skip_status=77
wait_seconds=30

# say TEXT [LOG]: TEXT, and the end of LOG indented.
say() {
  echo "  $1"
  if [ -n "${2:-}" ]; then
    tail -n 20 "$2" | sed 's/^/    /'
  fi
}

skip() {
  say "$@"
  exit "$skip_status"
}

fail() {
  say "$@"
  exit 1
}

if [ "$(id -u)" -ne 0 ]; then
  sudo -n true 2>/dev/null || skip "a Debian root needs root, and there is no sudo without a password here"
  exec sudo -n -- "$0" "$@"
fi
command -v debootstrap >/dev/null || skip "debootstrap is not installed (apt-get install debootstrap)"
unshare --mount --propagation private true 2>/dev/null || skip "no mount namespace here (unshare --mount failed)"

# in_root ROOT COMMAND...: COMMAND inside ROOT, with /proc, this machine's terminals (where the
# virtual lock's pseudo-terminal is) and X sockets, and the package cache of build/.
in_root() {
  local target=$1
  shift
  unshare --mount --propagation private -- bash -c '
    set -e
    target=$1 archives=$2
    shift 2
    mount -t proc proc "$target/proc"
    mount --bind /dev/pts "$target/dev/pts"
    if [ -d /tmp/.X11-unix ]; then
      mkdir -p "$target/tmp/.X11-unix"
      mount --bind /tmp/.X11-unix "$target/tmp/.X11-unix"
    fi
    mount --bind "$archives" "$target/var/cache/apt/archives"
    exec chroot "$target" "$@"' in-root "$target" "$archives" "$@"
}

prepare() {
  mkdir -p "$(dirname "$root")"
  # test.sh starts making the root early, and the package tests ask for it again: the second
  # waits for the first and takes its root, or tries again after it failed.
  exec {root_lock}>"$root.lock"
  flock "$root_lock"
  [ ! -f "$root.ready" ] || return 0
  rm -rf "$root" "$root.partial" "$root.ready"
  # In a mount namespace of its own: what it mounts in the root goes with it, even when it is
  # stopped half-way.
  local started=$SECONDS
  unshare --mount --propagation private -- \
    debootstrap --variant=minbase bookworm "$root.partial" "$mirror" >"$root.log" 2>&1 ||
    skip "debootstrap could not make a Debian 12 root:" "$root.log"
  mv "$root.partial" "$root"
  touch "$root.ready"
  echo "  Debian 12 root made in $((SECONDS - started))s"
}

work=""
xvfb_pid=""
lock_pid=""
window_job=""
window_pid_file=""
cleanup() {
  local pid
  if [ -n "$window_pid_file" ] && [ -s "$window_pid_file" ]; then
    kill "$(cat "$window_pid_file")" 2>/dev/null || true
  fi
  for pid in "$window_job" "$lock_pid" "$xvfb_pid"; do
    if [ -n "$pid" ]; then
      kill "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    fi
  done
  [ -z "$work" ] || rm -rf "$work"
}
trap cleanup EXIT

# waited_for COMMAND...: retries COMMAND for up to wait_seconds.
waited_for() {
  local tries=$((wait_seconds * 10))
  until "$@"; do
    tries=$((tries - 1))
    ((tries > 0)) || return 1
    sleep 0.1
  done
}

# window_has_found_the_lock: the lock's log shows the window's identify request.
window_has_found_the_lock() {
  grep -q '^rx 00 05 4D ' "$work/lock.log"
}

check() {
  local deb=$1 copy
  [ -f "$root.ready" ] || skip "no Debian 12 root: tests/packages/fresh-debian.sh prepare makes it"
  work=$(mktemp -d "${TMPDIR:-/tmp}/kasetron-debian12.XXXXXX")
  copy=$work/root
  cp -a "$root" "$copy"
  cp "$deb" "$copy/tmp/"
  mkdir -p "$archives/partial"

  # First, so that its sockets' folder is there, made by the X server as it wants it.
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
  xvfb_pid=$!
  waited_for test -s "$work/display" || fail "Xvfb did not start:" "$work/xvfb.log"
  local display=:$(cat "$work/display")

  local install_started=$SECONDS
  in_root "$copy" apt-get update -qq >"$work/update.log" 2>&1 ||
    skip "apt-get update cannot reach Debian's archive from the root:" "$work/update.log"
  in_root "$copy" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq --no-install-recommends "/tmp/$(basename "$deb")" >"$work/install.log" 2>&1 ||
    fail "apt-get install ./$(basename "$deb") failed in the fresh root:" "$work/install.log"
  local install_seconds=$((SECONDS - install_started)) window_started=$SECONDS

  "$virtual_lock" --log >"$work/lock.log" 2>&1 &
  lock_pid=$!
  waited_for test -s "$work/lock.log" || fail "virtual-lock did not start:" "$work/lock.log"
  local pty
  pty=$(head -n 1 "$work/lock.log")

  # The window runs as the root's /usr/bin/kasetron; its process id comes back through the root.
  window_pid_file=$copy/tmp/kasetron.pid
  in_root "$copy" env DISPLAY="$display" QT_QPA_PLATFORM=xcb HOME=/root KASETRON_PORTS="::$pty" KASETRON_JOURNAL= \
    sh -c 'echo $$ >/tmp/kasetron.pid; exec kasetron' >"$work/window.log" 2>&1 &
  window_job=$!
  local window
  window=$(DISPLAY=$display timeout "$wait_seconds" xdotool search --sync --onlyvisible --name '^Kasetron' | head -n 1) ||
    fail "the window did not show:" "$work/window.log"
  # Without a window manager nothing gives the window the focus, at which it looks for the lock.
  DISPLAY=$display timeout "$wait_seconds" xdotool windowfocus --sync "$window" ||
    fail "the window did not take the focus:" "$work/window.log"
  waited_for window_has_found_the_lock || fail "the window did not ask the lock who it is:" "$work/lock.log"
  # For the picture only: the reply is on the line at once, the label follows in milliseconds.
  sleep 1
  mkdir -p "$(dirname "$screenshot")"
  DISPLAY=$display import -window "$window" "$screenshot"

  local fonts
  fonts=$(grep -o '/usr/share/fonts/[^ ]*' "/proc/$(cat "$window_pid_file")/maps" | sort -u)
  grep -q '/LiberationSans-Regular\.ttf$' <<<"$fonts" ||
    fail "the window does not draw in Liberation Sans; the fonts it opened: ${fonts:-none}"
  echo "  window in the fresh root: build/screenshots/$(basename "$screenshot"); fonts: $(tr '\n' ' ' <<<"$fonts")"
  echo "  apt-get update and install ${install_seconds}s, window $((SECONDS - window_started))s"
}

case ${1:-} in
  prepare) prepare ;;
  check)
    [ $# -eq 2 ] || { echo "usage: $0 check DEB" >&2; exit 2; }
    check "$(realpath -e -- "$2")"
    ;;
  *)
    echo "usage: $0 prepare | check DEB" >&2
    exit 2
    ;;
esac
