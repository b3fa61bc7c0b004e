#!/bin/busybox sh
# The test guest's first process. It loads the kernel's USB serial drivers, then runs
# kasetron-cli through ftdi_sio (/dev/ttyUSB0, QEMU's emulated FTDI adapter) and through the
# 8250 driver (/dev/ttyS1, an emulated 16550), each wired to a virtual lock on the host.
# Every check prints one "CASE name: PASS" or "CASE name: FAIL: what was seen" line on the
# console; "GUEST word" lines ask the host to act on the adapter. The host decides.

/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mkdir -p /tmp
export KASETRON_JOURNAL=/tmp/journal.jsonl
# The locks are the host's virtual ones: the stand-in image may be sent to them.
export KASETRON_STANDIN_UPGRADE=1

usb=/dev/ttyUSB0
usb_port=1   # the system's own table: USB adapters first, then built-in ports
uart_port=2
latency_timer=/sys/bus/usb-serial/devices/ttyUSB0/latency_timer
adapter_default_latency=16   # what a real FTDI adapter starts with; QEMU's reports 0
dialout=20
technician=technik

say() { echo "GUEST $*"; }

# result NAME CONDITION DETAIL: CONDITION is a test(1) expression given as one string.
result() {
  if eval "$2"; then
    echo "CASE $1: PASS"
  else
    echo "CASE $1: FAIL: $3"
  fi
}

# run COMMAND...: its output in $out, its exit status in $status.
run() {
  out=$("$@" 2>&1)
  status=$?
}

# wait_until CONDITION: up to 20 s for a test(1) expression given as one string.
wait_until() {
  tries=0
  while ! eval "$1"; do
    [ "$tries" -ge 200 ] && return 1
    sleep 0.1
    tries=$((tries + 1))
  done
}

# wait_for PATH present|absent
wait_for() {
  if [ "$2" = present ]; then wait_until "[ -e '$1' ]"; else wait_until "[ ! -e '$1' ]"; fi
}

# As udev leaves serial ports: the dialout group may read and write them.
give_to_dialout() {
  chgrp "$dialout" "$1" && chmod 660 "$1"
}

# The adapter as a technician's laptop finds it: the driver's default latency timer.
prepare_adapter() {
  wait_for "$usb" present || say "no $usb"
  give_to_dialout "$usb"
  echo "$adapter_default_latency" > "$latency_timer"
}

as_technician() {
  su -s /bin/sh "$technician" -c "$*"
}

for module in usb-common usbcore xhci-hcd xhci-pci usbserial ftdi_sio; do
  insmod "/modules/$module.ko" || say "insmod $module failed"
done
echo "root:x:0:0::/root:/bin/sh" > /etc/passwd
echo "$technician:x:1000:1000::/tmp:/bin/sh" >> /etc/passwd
printf 'root:x:0:\ndialout:x:%s:%s\n%s:x:1000:\n' "$dialout" "$technician" "$technician" > /etc/group
prepare_adapter
give_to_dialout /dev/ttyS1
say START

# --- the listing, from the guest's own sysfs --------------------------------------------------
run kasetron-cli ports
echo "$out"
result "ports: the adapter with its USB ids and names" \
  'echo "$out" | grep -Eq "^COM1 +/dev/ttyUSB0 +dostępny +USB 0403:6001 QEMU QEMU USB SERIAL"' "$out"
result "ports: the adapter's latency timer" \
  'echo "$out" | grep -Eq "^COM1 .*opóźnienie adaptera \(latency timer\) $adapter_default_latency ms"' "$out"
result "ports: ttyS1 usable" 'echo "$out" | grep -Eq "^COM2 +/dev/ttyS1 +dostępny"' "$out"
result "ports: ttyS0 left out as the console" \
  'echo "$out" | grep -Eq "^- +/dev/ttyS0 +pominięty: konsola systemu"' "$out"
result "ports: ttyS2 and ttyS3 left out as placeholders" \
  '[ "$(echo "$out" | grep -Ec "^- +/dev/ttyS[23] +pominięty: bez układu UART")" = 2 ]' "$out"

# --- an upgrade through ftdi_sio, ended by SIGTERM ------------------------------------------
adapter_state() {
  run guest-probe serial-flags "$usb"
  echo "$out, latency_timer $(cat "$latency_timer")"
}
state_before_run=$(adapter_state)
kasetron-cli --ports "$usb_port" identify > /tmp/killed.out 2>&1 &
killed_run=$!
sleep 1.5
state_during_run=$(adapter_state)
run as_technician kasetron-cli --ports "$usb_port" identify
result "another user's program cannot open the port the tool holds" \
  '[ "$status" = 3 ] && echo "$out" | grep -q "zajęty przez inny program"' "status $status: $out"
kill -TERM "$killed_run"
wait "$killed_run"
killed_status=$?
state_after_run=$(adapter_state)
result "low latency set while a run holds the adapter" \
  'echo "$state_during_run" | grep -q "low_latency=1, latency_timer 1$"' \
  "before: $state_before_run; during: $state_during_run"
result "a run ended by SIGTERM puts the adapter's flags and latency timer back" \
  '[ "$killed_status" = 143 ] && [ "$state_after_run" = "$state_before_run" ]' \
  "status $killed_status; before: $state_before_run; after: $state_after_run"

# --- the same upgrade, the adapter pulled 3 s into it ----------------------------------------
# The rest of the killed run's last block is still on its way to the lock: as a technician
# would, wait until the line is quiet.
sleep 1
kasetron-cli --ports "$usb_port" identify > /tmp/pulled.out 2>&1 &
pulled_run=$!
say PULL
wait "$pulled_run"
pulled_status=$?
say "PULLED-RUN-ENDED status=$pulled_status"
result "pulled adapter: the run ends with a communication error" '[ "$pulled_status" = 4 ]' \
  "status $pulled_status: $(cat /tmp/pulled.out)"

say PLUG
prepare_adapter
state_before_run=$(adapter_state)
run kasetron-cli --ports "$usb_port" identify
result "after re-plugging, the upgrade runs again and completes" '[ "$status" = 0 ]' "status $status: $out"
state_after_run=$(adapter_state)
result "after the run the adapter's flags and latency timer are as before" \
  '[ "$state_after_run" = "$state_before_run" ] && echo "$state_after_run" | grep -q "low_latency=0, latency_timer $adapter_default_latency$"' \
  "before: $state_before_run; after: $state_after_run"

# --- every action, through each driver ----------------------------------------------------------
# actions PORT LINE: identify (on the uart, the upgrade from the old firmware), read, write,
# standard settings, enrolment.
actions() {
  run kasetron-cli --ports "$1" identify
  result "$2: identify" '[ "$status" = 0 ] && echo "$out" | grep -q "^Zamek R40/Bank, firmware: "' "status $status: $out"
  run kasetron-cli --ports "$1" write --t1 50
  result "$2: write" '[ "$status" = 0 ] && echo "$out" | grep -q "^Zapisano konfigurację: 00 32 "' "status $status: $out"
  run kasetron-cli --ports "$1" --json read
  result "$2: read shows what was written" '[ "$status" = 0 ] && echo "$out" | grep -q "\"t1\": 50,"' "status $status: $out"
  run kasetron-cli --ports "$1" standard
  result "$2: standard settings" '[ "$status" = 0 ] && echo "$out" | grep -q "^Zapisano konfigurację: 00 28 "' "status $status: $out"
  run kasetron-cli --ports "$1" enrol-cards
  result "$2: enrolment" '[ "$status" = 0 ] && echo "$out" | grep -q "^Zamek czeka na karty serwisowe."' "status $status: $out"
}
actions "$usb_port" ftdi_sio
run kasetron-cli journal --json
adapter_serial=$(cat /sys/class/tty/ttyUSB0/device/../../serial)
result "ftdi_sio: the journal names the adapter by its USB ids and serial number" \
  'echo "$out" | tail -n 1 | grep -q "\"usb_vendor_id\":\"0403\",\"usb_product_id\":\"6001\",\"usb_serial\":\"$adapter_serial\""' \
  "status $status, serial $adapter_serial: $(echo "$out" | tail -n 1)"
run guest-probe serial-flags /dev/ttyS1
uart_flags_before=$out
actions "$uart_port" 8250
run guest-probe serial-flags /dev/ttyS1
result "8250: the port's flags are as before after the runs" '[ "$out" = "$uart_flags_before" ]' \
  "before: $uart_flags_before; after: $out"

# --- a write returns once the UART has sent the bytes -----------------------------------------
run guest-probe queued-after-write "$uart_port" 527
result "8250: a write returns only once the UART has sent the bytes" \
  'echo "$out" | grep -q "^queued_after_lock_write=0 queued_after_plain_write=527 "' "$out"

run as_technician kasetron-cli --ports "$uart_port" identify
result "the other user may open the port when no program holds it" '[ "$status" = 0 ]' "status $status: $out"

# --- kasetron-cli doctor -----------------------------------------------------------------------
# doctor_report NAME [FACT=VALUE...]: the doctor's JSON on one console line; the host checks it.
doctor_report() {
  json=$(kasetron-cli doctor --json 2>/tmp/doctor.err)
  status=$?
  echo "DOCTOR $* status=$status $json"
}

# Another program has the adapter's port open.
sleep 600 < "$usb" &
holder=$!
wait_until '[ "$(cat /proc/$holder/comm 2>/dev/null)" = sleep ]' || say "holder $holder never ran"
doctor_report held "holder=$holder"
kill "$holder"
wait "$holder"

# The adapter with no driver bound to it: the USB device is there, its port is not. Behind ttyS1
# the host puts a lock that runs at 19200 baud, and answers on the console once it is there.
adapter_interface=$(basename "$(readlink -f /sys/class/tty/ttyUSB0/device/..)")
echo "$adapter_interface" > /sys/bus/usb/drivers/ftdi_sio/unbind
wait_for "$usb" absent || say "$usb stayed after unbinding ftdi_sio"
say SLOW-UART
read -t 20 -r host_answer
doctor_report unbound-and-slow "host=$host_answer"
echo "$adapter_interface" > /sys/bus/usb/drivers/ftdi_sio/bind
prepare_adapter

# --- replies after the wait -------------------------------------------------------------------
# The host puts new locks on both lines: behind the 16550 one whose first identify reply and
# first write ACK come late (120 and 90 ms), and, once it has pulled the adapter and answered on
# the console, behind a new FTDI adapter one whose every reply the adapter holds for 100 ms.
say LATE-LOCKS
read -t 20 -r host_answer
wait_for "$usb" absent || say "$usb stayed after the adapter was pulled"
say LATE-ADAPTER
prepare_adapter
run kasetron-cli --ports "$uart_port" write --t1 50
result "8250: a write whose identify reply and ACK came late does what it asked" \
  '[ "$status" = 0 ] && echo "$out" | grep -q "^Zapisano konfigurację: 00 32 3C 12 01 FF FF FF"' "status $status: $out"
run kasetron-cli --ports "$uart_port" --json read
result "8250: the read after late replies shows what was written" \
  '[ "$status" = 0 ] && echo "$out" | grep -q "\"t1\": 50,"' "status $status: $out"
run kasetron-cli --ports "$usb_port" write --t1 50
result "ftdi_sio: behind a 100 ms adapter a write says the replies are late" \
  '[ "$status" = 3 ] && echo "$out" | grep -q "Zamek odpowiada, ale za późno: po [0-9]* ms"' "status $status: $out"
run kasetron-cli --ports "$usb_port" --json read
result "ftdi_sio: behind a 100 ms adapter a read shows no settings" \
  '[ "$status" = 3 ] && ! echo "$out" | grep -q "\"t1\""' "status $status: $out"
doctor_report late "host=$host_answer"

say DONE
poweroff -f
