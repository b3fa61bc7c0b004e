# Sourced by the Wine steps (run-wine-tests.sh, run-wine-window-tests.sh). Each step makes a
# throw-away Wine prefix where all of COM1..COM32 are defined: the ports the step uses lead to
# symlinks in its own ports folder, which its tests point at virtual locks, and the others to
# no device. A port left undefined would be given one of the machine's own serial devices
# (/dev/ttyS0 is this machine's console); Wine gives those COM33 and up, never scanned.

# wine_environment PREFIX: the environment of every Wine run of the step.
wine_environment() {
  export WINEPREFIX=$1
  export WINEARCH=win64
  export WINEDEBUG=-all
  # No menu entries in the user's desktop, and no Mono or Gecko installer prompts.
  export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree,mshtml="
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
