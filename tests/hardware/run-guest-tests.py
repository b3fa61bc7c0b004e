#!/usr/bin/env python3
"""kasetron-cli through the kernel's own serial drivers, in a Linux guest under QEMU.

Two virtual locks run on the host, paced at 9600 baud, each on its pseudo-terminal. One sits
behind QEMU's emulated FTDI adapter, which the guest's ftdi_sio makes /dev/ttyUSB0; the other
behind an emulated 16550, which the guest's 8250 driver makes /dev/ttyS1; for the last checks
a third lock, at 19200 baud, takes the 16550's line, and then two whose replies come late
take both lines. The guest boots Debian's kernel (fetched
as a package, unpacked under build/, never installed) with an initramfs made here: busybox,
the USB serial modules, kasetron-cli, a probe and their shared libraries, and
tests/hardware/init.sh as /init, which runs the checks and powers off. The host
pulls the adapter and plugs it back through QMP when the guest asks, swaps the lock behind the
16550, checks what kasetron-cli doctor reported and what the locks received.

Prints "Guest step SKIPPED: why" and exits 0 where QEMU cannot run, unless
KASETRON_GUEST_REQUIRED is set (CI sets it), when that is a failure. Otherwise exits 1 if any
check failed. Nothing here opens a serial device of the host: the guest's devices are QEMU's.
"""

import argparse
import gzip
import json
import os
import re
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
KERNEL_PACKAGE = "linux-image-amd64"
USB_MODULES = ["usb-common", "usbcore", "xhci-hcd", "xhci-pci", "usbserial", "ftdi_sio"]
GUEST_PROGRAMS = ["kasetron-cli", "guest-probe"]
GUEST_PACKAGES = ["qemu-system-x86", "busybox-static"]
OLD_FIRMWARE = "1"  # older than any built-in image: every first action upgrades
PULL_AFTER_S = 3.0
PULLED_RUN_MAX_S = 4.0
FIRST_OUTPUT_S = 5.0  # a working accelerator prints the kernel's first line long before this
# The last accelerator tried is the only one left: under software emulation on a busy machine
# its first line may take longer, and giving up there would skip the step.
LAST_RESORT_FIRST_OUTPUT_S = 30.0
GUEST_RUN_MAX_S = 300.0
UPGRADE_START = "5A"
UPGRADE_BLOCK = "59"
UPGRADE_FINISH = "79"
UART_CHARDEV = "uart1"
SLOW_LOCK_BAUD = 19200
LATE_USB_CHARDEV = "usblate"
WRITE_SETTINGS = "4B"
IDENTIFY = "4D"
# The lock's own settings with T1 50, as `write --t1 50` sends them.
WRITE_T1_OF_50 = "rx 00 0D 4B 00 32 3C 12 01 FF FF FF 4B 6D"
# The first identify reply 120 ms late, the first write ACK 90 ms late.
LATE_ONCE = ["--pace", "--fault", "delay=120@4d", "--fault", "delay=90@4b"]
LATE_ADAPTER = ["--pace", "--adapter-latency", "100"]
LATE_ADAPTER_MS = 100

EXPECTED_CASES = [
    "ports: the adapter with its USB ids and names",
    "ports: the adapter's latency timer",
    "ports: ttyS1 usable",
    "ports: ttyS0 left out as the console",
    "ports: ttyS2 and ttyS3 left out as placeholders",
    "another user's program cannot open the port the tool holds",
    "low latency set while a run holds the adapter",
    "a run ended by SIGTERM puts the adapter's flags and latency timer back",
    "pulled adapter: the run ends with a communication error",
    "after re-plugging, the upgrade runs again and completes",
    "after the run the adapter's flags and latency timer are as before",
    *[f"{line}: {action}" for line in ("ftdi_sio", "8250")
      for action in ("identify", "write", "read shows what was written", "standard settings", "enrolment")],
    "8250: the port's flags are as before after the runs",
    "ftdi_sio: the journal names the adapter by its USB ids and serial number",
    "8250: a write returns only once the UART has sent the bytes",
    "the other user may open the port when no program holds it",
    "8250: a write whose identify reply and ACK came late does what it asked",
    "8250: the read after late replies shows what was written",
    "ftdi_sio: behind a 100 ms adapter a write says the replies are late",
    "ftdi_sio: behind a 100 ms adapter a read shows no settings",
]


class Skip(Exception):
    pass


def log(text):
    print(text, flush=True)


def run(command, **kwargs):
    return subprocess.run(command, check=True, text=True, capture_output=True, **kwargs).stdout


# --- the kernel ---------------------------------------------------------------------------------

def as_root(command):
    return command if os.geteuid() == 0 else ["sudo", *command]


def kernel_package_name():
    """The versioned package that linux-image-amd64 depends on now, never a fixed version.
    A machine whose package lists were never fetched has them fetched first."""
    for attempt in ("as the lists are", "after apt-get update"):
        depends = subprocess.run(["apt-cache", "depends", KERNEL_PACKAGE], text=True, capture_output=True).stdout
        match = re.search(r"^\s*Depends: (linux-image-\S+)", depends, re.M)
        if match:
            return match.group(1)
        if attempt == "as the lists are":
            run(as_root(["apt-get", "update", "-qq"]))
    raise Skip(f"apt-cache names no kernel for {KERNEL_PACKAGE}")


def fetch_kernel(cache):
    """The unpacked kernel package under cache/<package>/, downloaded once."""
    package = kernel_package_name()
    unpacked = cache / package
    if not (unpacked / "done").exists():
        shutil.rmtree(unpacked, ignore_errors=True)
        downloads = cache / "downloads"
        downloads.mkdir(parents=True, exist_ok=True)
        for old in downloads.glob("*.deb"):
            old.unlink()
        log(f"Fetching {package}")
        run(["apt-get", "download", package], cwd=downloads)
        (deb,) = downloads.glob(f"{package}_*.deb")
        run(["dpkg-deb", "-x", str(deb), str(unpacked)])
        deb.unlink()
        (unpacked / "done").touch()
    (vmlinuz,) = (unpacked / "boot").glob("vmlinuz-*")
    (modules,) = (unpacked / "lib" / "modules").iterdir()
    return vmlinuz, modules


# --- the initramfs ------------------------------------------------------------------------------

def shared_libraries(program):
    """The libraries ldd names for a program, the dynamic loader among them."""
    return sorted(set(re.findall(r"(/\S+\.so[.\d]*)", run(["ldd", str(program)]))))


def add_file(root, source, inside, mode=None):
    target = root / inside.lstrip("/")
    target.parent.mkdir(parents=True, exist_ok=True)
    shutil.copy2(source, target)  # follows links: the library itself, under the name ldd gave
    if mode is not None:
        target.chmod(mode)


def build_initramfs(bin_dir, modules, output):
    with tempfile.TemporaryDirectory() as staging:
        root = Path(staging)
        for mount_point in ("proc", "sys", "dev", "tmp", "etc"):
            (root / mount_point).mkdir()
        add_file(root, shutil.which("busybox") or "/bin/busybox", "/bin/busybox")
        add_file(root, REPO / "tests" / "hardware" / "init.sh", "/init", 0o755)
        for name in USB_MODULES:
            (found,) = [path for path in modules.rglob(f"{name}.ko*") if path.name.split(".ko")[0] == name]
            if found.suffix != ".ko":
                raise Skip(f"compressed kernel module {found.name}: busybox insmod loads plain .ko only")
            add_file(root, found, f"/modules/{name}.ko")
        libraries = set()
        for program in GUEST_PROGRAMS:
            add_file(root, bin_dir / program, f"/bin/{program}")
            libraries.update(shared_libraries(bin_dir / program))
        for library in libraries:
            add_file(root, library, library)
        listing = "\n".join(sorted(str(path.relative_to(root)) for path in root.rglob("*"))) + "\n"
        archive = subprocess.run(["busybox", "cpio", "-o", "-H", "newc"], cwd=root, input=listing.encode(),
                                 check=True, capture_output=True).stdout
    output.write_bytes(gzip.compress(archive, compresslevel=1, mtime=0))


# --- the virtual locks --------------------------------------------------------------------------

def awaiting_upgrade(image):
    """The options of a lock paced at 9600 baud whose firmware every first action upgrades."""
    return ["--pace", "--version", OLD_FIRMWARE, "--image", str(image)]


class VirtualLock:
    def __init__(self, bin_dir, options, name, work):
        self.log_path = work / f"{name}-lock.log"
        self.log_file = open(self.log_path, "w")
        self.process = subprocess.Popen(
            [str(bin_dir / "virtual-lock"), "--log", *options],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.pty = self.process.stdout.readline().strip()
        if not self.pty.startswith("/dev/pts/"):
            raise RuntimeError(f"virtual lock did not start: {self.pty}")
        self.copier = subprocess.Popen(["cat"], stdin=self.process.stdout, stdout=self.log_file)

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)
        self.copier.wait(timeout=10)
        self.log_file.close()
        return self.log_path.read_text()


def received_commands(lock_log):
    """The command byte of every whole frame the lock received, in order."""
    return [line.split()[3] for line in lock_log.splitlines()
            if line.startswith("rx ") and not line.endswith("(dropped)") and len(line.split()) > 3]


def upgrade_frames(lock_log):
    return [command for command in received_commands(lock_log)
            if command in (UPGRADE_START, UPGRADE_BLOCK, UPGRADE_FINISH)]


# --- QEMU ---------------------------------------------------------------------------------------

class Qmp:
    def __init__(self, path):
        deadline = time.monotonic() + 10
        while True:
            try:
                self.socket = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                self.socket.connect(str(path))
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)
        self.reader = self.socket.makefile("r")
        self.events = []
        self.reader.readline()  # the greeting
        self.execute("qmp_capabilities")

    def execute(self, command, **arguments):
        self.socket.sendall(json.dumps({"execute": command, "arguments": arguments}).encode() + b"\n")
        while True:
            reply = json.loads(self.reader.readline())
            if "return" in reply:
                return reply["return"]
            if "error" in reply:
                raise RuntimeError(f"QMP {command}: {reply['error']}")
            self.events.append(reply)

    def wait_for_event(self, name, device):
        """Until the event for the device came: a device_add of the same chardev before the
        removal is done finds it still in use."""
        while not any(event.get("event") == name and event.get("data", {}).get("device") == device
                      for event in self.events):
            self.events.append(json.loads(self.reader.readline()))


def accelerators():
    """KVM first where the device is usable, software emulation always."""
    chosen = os.environ.get("KASETRON_GUEST_ACCEL")
    if chosen:
        return [chosen]
    usable = os.access("/dev/kvm", os.R_OK | os.W_OK)
    return ["kvm", "tcg"] if usable else ["tcg"]


def qemu_command(accel, vmlinuz, initrd, usb_lock, uart_lock, qmp_path):
    cpu = ["-cpu", "host"] if accel == "kvm" else []
    return ["qemu-system-x86_64", "-accel", accel, *cpu, "-m", "512", "-smp", "2",
            "-display", "none", "-monitor", "none", "-serial", "stdio", "-no-reboot",
            "-kernel", str(vmlinuz), "-initrd", str(initrd),
            "-append", "console=ttyS0 panic=-1",
            "-chardev", f"serial,id=usbline,path={usb_lock.pty}",
            "-chardev", f"serial,id={UART_CHARDEV},path={uart_lock.pty}",
            "-device", "qemu-xhci", "-device", "usb-serial,chardev=usbline,id=adapter",
            "-device", f"isa-serial,index=1,chardev={UART_CHARDEV}",
            "-qmp", f"unix:{qmp_path},server=on,wait=off"]


class Guest:
    """A running guest whose console is read line by line, and answered."""

    def __init__(self, command, console_path):
        self.console = open(console_path, "w")
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT)
        self.pending = b""

    def answer(self, text):
        """A line typed on the guest's console, for a guest that waits on it."""
        self.process.stdin.write(text.encode() + b"\n")
        self.process.stdin.flush()

    def lines(self, deadline):
        """Console lines until the guest ends or the deadline passes; None on a quiet second."""
        stream = self.process.stdout
        while time.monotonic() < deadline:
            ready, _, _ = select.select([stream], [], [], 1.0)
            if not ready:
                yield None
                continue
            chunk = os.read(stream.fileno(), 65536)
            if not chunk:
                break
            self.pending += chunk
            *complete, self.pending = self.pending.split(b"\n")
            for line in complete:
                text = line.decode("utf-8", "replace").rstrip("\r")
                self.console.write(text + "\n")
                yield text

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        self.process.stdin.close()
        self.console.close()


def boot(accels, command_for, console_path):
    """A guest that printed its first console line, on the first accelerator that gets there."""
    for accel in accels:
        guest = Guest(command_for(accel), console_path)
        first = time.monotonic()
        patience = LAST_RESORT_FIRST_OUTPUT_S if accel == accels[-1] else FIRST_OUTPUT_S
        ready, _, _ = select.select([guest.process.stdout], [], [], patience)
        if ready and guest.process.poll() is None:
            log(f"Guest running under {accel}")
            return guest
        guest.stop()
        log(f"QEMU with {accel} printed nothing within {time.monotonic() - first:.0f} s")
    raise Skip("QEMU could not boot the guest with " + " or ".join(accels))


def doctor_report(line):
    """A "DOCTOR name fact=value... status=N {json}" line: its name and its facts, the JSON
    parsed under "json" (None where it does not parse)."""
    head, _, body = line.partition(" {")
    _, name, *facts = head.split()
    report = dict(fact.split("=", 1) for fact in facts if "=" in fact)
    try:
        report["json"] = json.loads("{" + body)
    except ValueError:
        report["json"] = None
    report["text"] = line
    return name, report


def put_late_uart_and_pull(qmp, late_uart):
    """The late lock behind ttyS1, and the adapter pulled for the late one's."""
    qmp.events.clear()
    qmp.execute("chardev-change", id=UART_CHARDEV, backend={"type": "serial", "data": {"device": late_uart.pty}})
    qmp.execute("device_del", id="adapter")
    qmp.wait_for_event("DEVICE_DELETED", "adapter")


def plug_late_adapter(qmp, late_usb):
    qmp.execute("chardev-add", id=LATE_USB_CHARDEV, backend={"type": "serial", "data": {"device": late_usb.pty}})
    qmp.execute("device_add", driver="usb-serial", chardev=LATE_USB_CHARDEV, id="adapter")


def drive(guest, qmp_path, slow_lock, late_uart, late_usb):
    """Follows the console, acting on the guest's requests; the outcomes, timings and doctor
    reports seen."""
    cases = {}
    timings = {}
    doctor = {}
    qmp = None
    pull_at = None
    pulled_at = None
    deadline = time.monotonic() + GUEST_RUN_MAX_S
    for line in guest.lines(deadline):
        now = time.monotonic()
        if pull_at is not None and now >= pull_at:
            qmp = qmp or Qmp(qmp_path)
            qmp.execute("device_del", id="adapter")
            pulled_at, pull_at = time.monotonic(), None
            qmp.wait_for_event("DEVICE_DELETED", "adapter")
            log("host: adapter pulled")
        if line is None:
            continue
        if not line.startswith("["):  # the kernel's own messages stay in the console file
            log(f"  | {line}")
        if line == "GUEST START":
            timings["boot"] = now
        elif line == "GUEST PULL":
            pull_at = now + PULL_AFTER_S
        elif line.startswith("GUEST PULLED-RUN-ENDED"):
            pull_at = None  # a run that ended before the pull is not pulled afterwards
            if pulled_at is not None:
                timings["pulled run"] = now - pulled_at
        elif line == "GUEST PLUG" and pulled_at is not None:
            qmp = qmp or Qmp(qmp_path)
            qmp.execute("device_add", driver="usb-serial", chardev="usbline", id="adapter")
            log("host: adapter plugged back")
        elif line == "GUEST SLOW-UART":
            qmp = qmp or Qmp(qmp_path)
            qmp.execute("chardev-change", id=UART_CHARDEV,
                        backend={"type": "serial", "data": {"device": slow_lock.pty}})
            log(f"host: the lock at {SLOW_LOCK_BAUD} baud is behind ttyS1")
            guest.answer("ready")
        elif line == "GUEST LATE-LOCKS":
            qmp = qmp or Qmp(qmp_path)
            put_late_uart_and_pull(qmp, late_uart)
            log("host: the late lock is behind ttyS1, the adapter pulled")
            guest.answer("ready")
        elif line == "GUEST LATE-ADAPTER":
            plug_late_adapter(qmp, late_usb)
            log("host: an adapter with the late lock plugged in")
        elif line.startswith("DOCTOR "):
            name, report = doctor_report(line)
            doctor[name] = report
        elif line == "GUEST DONE":
            timings["done"] = now
        match = re.match(r"CASE (.+?): (PASS|FAIL.*)$", line)
        if match:
            cases[match.group(1)] = match.group(2)
    return cases, timings, doctor


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", default=str(REPO / "build" / "bin"), help="the built programs")
    parser.add_argument("--cache", default=str(REPO / "build" / "guest"), help="kernel cache and run files")
    args = parser.parse_args()
    bin_dir = Path(args.bin).resolve()
    cache = Path(args.cache).resolve()
    required = bool(os.environ.get("KASETRON_GUEST_REQUIRED"))
    started = time.monotonic()
    try:
        failed = run_guest(bin_dir, cache)
    except Skip as reason:
        log(f"Guest step SKIPPED: {reason}")
        return 1 if required else 0
    log(f"Guest step: {time.monotonic() - started:.0f} s in all")
    return 1 if failed else 0


def firmware_image():
    cache = (REPO / "build" / "CMakeCache.txt").read_text()
    return Path(re.search(r"^KASETRON_FIRMWARE_IMAGE:\w+=(.*)$", cache, re.M).group(1))


def run_guest(bin_dir, cache):
    if subprocess.run([str(REPO / "tools" / "ensure-packages.sh"), *GUEST_PACKAGES]).returncode != 0:
        raise Skip("could not install " + " ".join(GUEST_PACKAGES))
    for program in ("qemu-system-x86_64", "busybox", "apt-get", "dpkg-deb"):
        if shutil.which(program) is None:
            raise Skip(f"{program} is not installed")
    cache.mkdir(parents=True, exist_ok=True)
    vmlinuz, modules = fetch_kernel(cache)
    initrd = cache / "initrd.gz"
    build_initramfs(bin_dir, modules, initrd)
    image = firmware_image()
    # The socket's path is short, whatever the checkout's: a socket path has 107 bytes at most.
    with tempfile.TemporaryDirectory(prefix="kasetron-guest-") as socket_dir:
        qmp_path = Path(socket_dir) / "qmp.sock"
        usb_lock = VirtualLock(bin_dir, awaiting_upgrade(image), "usb", cache)
        uart_lock = VirtualLock(bin_dir, awaiting_upgrade(image), "uart", cache)
        slow_lock = VirtualLock(bin_dir, ["--baud", str(SLOW_LOCK_BAUD)], "slow-uart", cache)
        late_uart = VirtualLock(bin_dir, LATE_ONCE, "late-uart", cache)
        late_usb = VirtualLock(bin_dir, LATE_ADAPTER, "late-usb", cache)
        started = time.monotonic()
        guest = None
        try:
            guest = boot(accelerators(),
                         lambda accel: qemu_command(accel, vmlinuz, initrd, usb_lock, uart_lock, qmp_path),
                         cache / "console.log")
            cases, timings, doctor = drive(guest, qmp_path, slow_lock, late_uart, late_usb)
        finally:
            if guest:
                guest.stop()
            usb_log = usb_lock.stop()
            uart_log = uart_lock.stop()
            slow_lock.stop()
            late_logs = {"uart": late_uart.stop(), "usb": late_usb.stop()}
        return report(cases, timings, doctor, started, usb_log, uart_log, late_logs)


def restarted_at_header(frames):
    """The upgrade frames of a lock whose upgrades were cut during the blocks (a program
    killed, an adapter pulled): each run starts at the header, and the last one sends every
    block and the finish."""
    runs = " ".join(frames).split(UPGRADE_START)
    if len(runs) < 3 or runs[0].strip():
        return False
    cut = [run.split() for run in runs[1:-1]]
    last = runs[-1].split()
    return (all(blocks and set(blocks) == {UPGRADE_BLOCK} for blocks in cut)
            and last[-1:] == [UPGRADE_FINISH] and set(last[:-1]) == {UPGRADE_BLOCK}
            and all(len(blocks) < len(last) - 1 for blocks in cut))


def check(outcomes, name, passed, detail):
    log(f"{'PASS' if passed else 'FAIL'}: {name}" + ("" if passed else f": {detail}"))
    outcomes.append(passed)


def doctor_port(report, device):
    """The doctor's finding for the device, or an empty one."""
    ports = (report.get("json") or {}).get("ports", [])
    return next((port for port in ports if port.get("device") == device), {})


def check_doctor(outcomes, doctor):
    """What kasetron-cli doctor --json said: with another program holding the adapter's port,
    then with the adapter's driver unbound and a lock at another speed behind ttyS1."""
    held = doctor.get("held", {"text": "never ran"})
    slow = doctor.get("unbound-and-slow", {"text": "never ran"})
    holder = {"pid": int(held.get("holder", -1)), "name": "sleep"}
    check(outcomes, "doctor: the program holding ttyUSB0 is named by PID and name",
          holder in doctor_port(held, "/dev/ttyUSB0").get("holders", []), held["text"])
    adapters = (slow.get("json") or {}).get("adapters_without_port", [])
    check(outcomes, "doctor: the FTDI adapter without its driver is an adapter without a port",
          any(adapter.get("vendor_id") == "0403" and adapter.get("product_id") == "6001"
              and adapter.get("problem") == "no_tty" for adapter in adapters), slow["text"])
    uart = doctor_port(slow, "/dev/ttyS1")
    check(outcomes, f"doctor: a lock at {SLOW_LOCK_BAUD} baud behind ttyS1 is at the wrong speed",
          uart.get("verdict") == "wrong_speed" and uart.get("speed") == SLOW_LOCK_BAUD, slow["text"])
    check(outcomes, "doctor: exit 0 with a lock at 9600 baud on a port, 3 with none",
          (held.get("status"), slow.get("status")) == ("0", "3"),
          f"{held.get('status')} and {slow.get('status')}")


def check_late_locks(outcomes, doctor, late_logs):
    """What the late locks received: the settings asked for, every time one was written, and
    nothing but identification behind the slow adapter; and what the doctor timed there."""
    writes = [line for line in late_logs["uart"].splitlines() if line.startswith("rx 00 0D " + WRITE_SETTINGS)]
    check(outcomes, "8250: the late lock got only the settings asked for",
          writes and all(write == WRITE_T1_OF_50 for write in writes), writes or "no write")
    commands = received_commands(late_logs["usb"])
    check(outcomes, "ftdi_sio: the lock behind the slow adapter got nothing but identification",
          commands and set(commands) == {IDENTIFY}, " ".join(commands))
    late = doctor.get("late", {"text": "never ran"})
    usb = doctor_port(late, "/dev/ttyUSB0")
    check(outcomes, f"doctor: the lock behind a {LATE_ADAPTER_MS} ms adapter is late, with the delay",
          usb.get("verdict") == "late" and usb.get("delay_ms", 0) >= LATE_ADAPTER_MS, late["text"])


def report(cases, timings, doctor, started, usb_log, uart_log, late_logs):
    """Checks the guest's cases, the doctor's reports and what the locks received; the number
    of failed checks."""
    outcomes = []
    for name in EXPECTED_CASES:
        outcome = cases.get(name, "FAIL: never ran")
        check(outcomes, name, outcome == "PASS", outcome)
    check_doctor(outcomes, doctor)
    check_late_locks(outcomes, doctor, late_logs)
    pulled = timings.get("pulled run")
    check(outcomes, f"pulled adapter: the run ends within {PULLED_RUN_MAX_S:.0f} s",
          pulled is not None and pulled <= PULLED_RUN_MAX_S,
          "never ended" if pulled is None else f"{pulled:.1f} s")
    frames = upgrade_frames(usb_log)
    check(outcomes, "ftdi_sio: every run after a cut upgrade starts again at its header",
          restarted_at_header(frames), " ".join(frames))
    for line_name, lock_log in (("ftdi_sio", usb_log), ("8250", uart_log)):
        finished = [line for line in lock_log.splitlines() if line.startswith("upgrade finished")]
        check(outcomes, f"{line_name}: the upgrade reached the lock byte for byte",
              len(finished) == 1 and "image matches" in finished[0], finished or "no upgrade finished")
    if "boot" in timings:
        log(f"Boot to /init: {timings['boot'] - started:.0f} s; guest run: {timings.get('done', time.monotonic()) - started:.0f} s")
    log(f"{outcomes.count(True)} passed, {outcomes.count(False)} failed")
    return outcomes.count(False)


if __name__ == "__main__":
    sys.exit(main())
