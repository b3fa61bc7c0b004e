# Sourced by the Wine steps (run-wine-tests.sh, run-wine-window-tests.sh, run-msi-tests.sh).
# Each step makes a throw-away Wine prefix where all of COM1..COM32 are defined: the ports the
# step uses lead to symlinks in its own ports folder, which its tests point at virtual locks,
# and the others to no device. A port left undefined would be given one of the machine's own
# serial devices (/dev/ttyS0 is this machine's console); Wine gives those COM33 and up, never
# scanned.

# wine_environment PREFIX: the environment of every Wine run of the step.
wine_environment() {
  export WINEPREFIX=$1
  export WINEARCH=win64
  export WINEDEBUG=-all
  # No menu entries in the user's desktop, and no Mono or Gecko installer prompts.
  export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree,mshtml="
  # Every lock here is a virtual one: the programs may upgrade it with the stand-in image.
  export KASETRON_STANDIN_UPGRADE=1
}

# wine_make_prefix LOG: makes the prefix $WINEPREFIX as wineboot does, its output in LOG. Where
# KASETRON_WINE_TEMPLATE names a folder (test.sh names one for its two Wine steps), the first
# step keeps a copy of its new prefix there, before any setting of its own, and the next one
# starts from that copy: one wineboot, which takes seconds, instead of two.
wine_make_prefix() {
  local template=${KASETRON_WINE_TEMPLATE:-}
  if [ -n "$template" ] && [ -f "$template/system.reg" ]; then
    cp -a "$template" "$WINEPREFIX"
    return
  fi
  wineboot --init >"$1" 2>&1 || return 1
  [ -n "$template" ] || return 0
  # The registry reaches its files when the server ends. Without a copy the next step makes
  # its prefix itself.
  wineserver -k 2>/dev/null || true
  wineserver -w
  rm -rf "$template" "$template.partial"
  cp -a "$WINEPREFIX" "$template.partial" && mv "$template.partial" "$template" || rm -rf "$template.partial"
}

# wine_ports_registry PORTS COM...: the registry lines that define COM1..COM32, each COMn of
# the list leading to PORTS/comn.
wine_ports_registry() {
  local ports=$1 port device
  shift
  printf '[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\r\n'
  for port in $(seq 1 32); do
    device=""
    [[ " $* " == *" $port "* ]] && device=$ports/com$port
    printf '"COM%d"="%s"\r\n' "$port" "$device"
  done
}

# wine_port_device_registry INSTANCE_ID COM NAME [LATENCY_MS]: the registry lines of a device of
# the ports class as its driver leaves it: the instance id, the name Device Manager shows, and
# in its parameters the COM name and, for an FTDI adapter, the latency timer. Wine's SetupAPI
# lists such a device as present, as Windows lists a real one.
wine_port_device_registry() {
  local id=$1 port=$2 name=$3 latency=${4:-}
  printf '[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Enum\\%s]\r\n' "$id"
  printf '"ClassGUID"="{4d36e978-e325-11ce-bfc1-08002be10318}"\r\n"FriendlyName"="%s (COM%d)"\r\n' "$name" "$port"
  printf '[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Enum\\%s\\Device Parameters]\r\n' "$id"
  printf '"PortName"="COM%d"\r\n' "$port"
  [ -z "$latency" ] || printf '"LatencyTimer"=dword:%08x\r\n' "$latency"
}

# wine_bluetooth_port_registry COM: a Bluetooth serial port on COMn, as Windows' own Bluetooth
# stack registers the port of a paired device: its instance id starts with BTHENUM\.
wine_bluetooth_port_registry() {
  wine_port_device_registry 'BTHENUM\{00001101-0000-1000-8000-00805F9B34FB}_LOCALMFG&0000\7&1A2B3C4D&0&000000000000_00000000' \
    "$1" "Standard Serial over Bluetooth link"
}

# wine_new_session LOG: the ports are mapped when a Wine session starts. A new one, kept
# running through the step (and for a minute at most after an abort), so that each program
# starts at once. The server takes each pseudo-terminal it opens as its controlling terminal;
# a virtual lock that closes its side makes it report the hang-up on stderr, into LOG.
wine_new_session() {
  wineserver -k 2>/dev/null || true
  wineserver -w
  wineserver -p60 >"$1" 2>&1
  wine reg query 'HKLM\Software\Wine\Ports' >/dev/null 2>&1 || true
}

# wine_only_our_ports PORTS COM...: true when each listed COMn leads to PORTS/comn and no link
# of COM1..COM32 leads anywhere outside PORTS.
wine_only_our_ports() {
  local ports=$1 port others
  shift
  for port in "$@"; do
    [ "$(readlink "$WINEPREFIX/dosdevices/com$port")" = "$ports/com$port" ] || return 1
  done
  others=$(find "$WINEPREFIX/dosdevices" -maxdepth 1 -type l -regextype egrep \
    -regex '.*/com([1-9]|[12][0-9]|3[0-2])' ! -lname "$ports/*")
  [ -z "$others" ]
}

# wine_stop_session: the wine server goes first, so that no Windows program sees its port
# vanish under it when the step's virtual locks stop.
wine_stop_session() {
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
}

# waited_for COMMAND...: true once COMMAND succeeds, false after wait_tenths (ten seconds
# unless the step sets it) tenths of a second of trying.
waited_for() {
  local tenths=0
  until "$@"; do
    ((tenths++ < ${wait_tenths:-100})) || return 1
    sleep 0.1
  done
}

# wine_start_x_server FOLDER SCREEN: an X server of the step's own (Xvfb, SCREEN as -screen 0
# takes it), shown to Wine through DISPLAY, its process in xvfb_pid; false where it does not
# start (FOLDER/xvfb.log says why).
wine_start_x_server() {
  Xvfb -displayfd 3 -screen 0 "$2" -nolisten tcp 3>"$1/display" 2>"$1/xvfb.log" &
  xvfb_pid=$!
  waited_for test -s "$1/display" || return 1
  DISPLAY=:$(head -n 1 "$1/display")
  export DISPLAY
}

# wine_stop_x_server: ends the X server of wine_start_x_server, after the wine server.
wine_stop_x_server() {
  if [ -n "${xvfb_pid:-}" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=""
  fi
}

# wine_start_lock [OPTION...]: the virtual-lock program ($virtual_lock) behind COM3 (COM<lock_port>
# where that is set), with the given options, logging what it receives into $work/lock.log;
# its process in lock_pid. Waits for its first line; false if none comes.
wine_start_lock() {
  wine_stop_lock
  : >"$work/lock.log"
  "$virtual_lock" --link "$ports/com${lock_port:-3}" --log "$@" >"$work/lock.log" 2>&1 &
  lock_pid=$!
  waited_for test -s "$work/lock.log" || { echo "virtual-lock did not start" >&2; return 1; }
}

# wine_stop_lock: ends the virtual lock of wine_start_lock, if one runs.
wine_stop_lock() {
  if [ -n "${lock_pid:-}" ]; then
    kill -TERM "$lock_pid" 2>/dev/null || true
    wait "$lock_pid" 2>/dev/null || true
    lock_pid=""
  fi
}

# wine_case NAME COMMAND...: one case of the step: runs COMMAND, says PASS or FAIL with NAME and
# counts it in passed or failed; a virtual lock it left running is stopped.
wine_case() {
  local name=$1
  shift
  if "$@"; then
    echo "PASS: $name"
    passed=$((passed + 1))
  else
    echo "FAIL: $name"
    failed=$((failed + 1))
  fi
  wine_stop_lock
}
