#!/usr/bin/env python3
"""Wall time, CPU time and peak memory of kasetron against a virtual lock paced at 9600 baud.

Every figure is the median of --runs runs. Each action stands beside its floor: the fixed
delays of the lock link plus the bytes on the wire both ways at one byte per 1.0417 ms. A second
table has each command-line action behind a USB adapter whose latency timer holds the lock's
replies, at 1 ms (its low-latency mode) and at 16 ms (its default), median of --adapter-runs.
A third reads a large service journal (--journal-mb, written into the build folder):
`journal` in its three forms and `restore` up to the search for the lock.
Standard library only. No run ever touches a real serial port: KASETRON_PORTS is always set;
nor the user's journal: KASETRON_JOURNAL is a file of the run's own.
"""

import argparse
import datetime
import json
import os
import platform
import random
import signal
import statistics
import subprocess
import sys
import tempfile
import time

BYTE_MS = 10_000 / 9600          # one byte, 8N1, ten bits at 9600 baud
SETTLE_MS = 100                  # settle delay after a port is opened
IDENTIFY_READ_WAIT_MS = 2 * 10 + 61   # a 10-byte read: 2 ms a byte plus 61 ms
SCAN_PORTS = 32

IDENTIFY = 5 + 10
READ = 5 + 32
WRITE = 13 + 5
ENROL = 5 + 5
UPGRADE_FRAMES = 21 + 14 * 527 + 13 + 16 * 5

# action: (command line arguments, bytes on the wire, settle delays)
ACTIONS = {
    "identify": (["identify"], IDENTIFY, 1),
    "read": (["read"], IDENTIFY + READ, 1),
    "write --t1 50": (["write", "--t1", "50"], IDENTIFY + READ + WRITE, 1),
    "standard": (["standard"], IDENTIFY + WRITE, 1),
    "enrol-cards": (["enrol-cards"], IDENTIFY + ENROL, 1),
}
UPGRADE_WIRE = IDENTIFY + UPGRADE_FRAMES + IDENTIFY   # identify, upgrade, identify again
UPGRADE_SETTLES = 2                                   # the re-Connect reopens the port
# An FTDI-type adapter's latency timer: in its low-latency mode, and by default.
ADAPTER_LATENCIES_MS = (1, 16)


class Sample:
    def __init__(self, wall_ms, cpu_ms, maxrss_kb, code):
        self.wall_ms = wall_ms
        self.cpu_ms = cpu_ms
        self.maxrss_kb = maxrss_kb
        self.code = code


def median_of(samples, field):
    return statistics.median(getattr(sample, field) for sample in samples)


def wait_for(process, started):
    """Reaps the process; wall time from `started`, CPU and peak memory from its rusage."""
    _, status, usage = os.wait4(process.pid, 0)
    wall_ms = (time.monotonic() - started) * 1000
    process.returncode = os.waitstatus_to_exitcode(status)
    cpu_ms = (usage.ru_utime + usage.ru_stime) * 1000
    return Sample(wall_ms, cpu_ms, usage.ru_maxrss, process.returncode)


def run_measured(argv, env):
    started = time.monotonic()
    process = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return wait_for(process, started)


# Linux keeps a process's peak resident memory across exec, so a child spawned straight from
# this interpreter reports at least the interpreter's own. GNU time is small and forks the
# measured program itself: its %M is the program's own peak. It runs once more, apart from
# the timed runs, so that its own start-up and CPU stay out of them.
GNU_TIME = "/usr/bin/time"


def own_peak_rss_kb(argv, env):
    """The program's own peak resident memory, or None without GNU time."""
    if not os.access(GNU_TIME, os.X_OK):
        return None
    rss_fd, rss_file = tempfile.mkstemp(prefix="kasetron-bench-rss-")
    os.close(rss_fd)
    try:
        run_measured([GNU_TIME, "-f", "%M", "-o", rss_file, *argv], env)
        with open(rss_file, encoding="ascii") as measured:
            return int(measured.read().split()[-1])
    finally:
        os.unlink(rss_file)


def timed_runs(argv, env, runs, expected_code, what, memory=True):
    """`runs` timed runs, then (with `memory`) one run under GNU time for the peak memory."""
    samples = []
    for _ in range(runs):
        sample = run_measured(argv, env)
        check(sample, expected_code, what)
        samples.append(sample)
    rss_kb = own_peak_rss_kb(argv, env) if memory else None
    for sample in samples:
        sample.maxrss_kb = rss_kb
    return samples


class VirtualLock:
    """A paced virtual lock; its pseudo-terminal is the first line it prints."""

    def __init__(self, binary, *options):
        self.process = subprocess.Popen([binary, "--pace", *options], stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True)
        self.pty = self.process.stdout.readline().strip()
        if not self.pty:
            raise RuntimeError("virtual-lock printed no terminal")

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        self.process.wait(timeout=5)
        self.process.stdout.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


# Every action appends to the service journal and flushes it to the disk, which the figures
# include; the journal is a file of the run's own, never the user's.
JOURNAL_DIR = tempfile.TemporaryDirectory(prefix="kasetron-bench-journal-")


def env_with_ports(ports):
    env = dict(os.environ)
    env["KASETRON_PORTS"] = ports
    env["KASETRON_JOURNAL"] = os.path.join(JOURNAL_DIR.name, "journal.jsonl")
    # The locks are virtual: the upgrades measured may send the stand-in image.
    env["KASETRON_STANDIN_UPGRADE"] = "1"
    return env


def on_com3(pty):
    return "::" + pty


def check(sample, expected_code, what):
    if sample.code != expected_code:
        raise RuntimeError(f"{what}: exit code {sample.code}, expected {expected_code}")


def bench_cli_action(bins, args, runs, lock_options=(), memory=True):
    with VirtualLock(bins["virtual-lock"], *lock_options) as lock:
        return timed_runs([bins["kasetron-cli"], *args], env_with_ports(on_com3(lock.pty)), runs, 0,
                          " ".join(args), memory)


def bench_upgrade(bins, runs, lock_options=(), memory=True):
    """Every run, and with `memory` the memory run, on a fresh lock that still has the old firmware."""
    def on_old_lock(measure):
        with VirtualLock(bins["virtual-lock"], "--version", "1", *lock_options) as lock:
            return measure([bins["kasetron-cli"], "identify"], env_with_ports(on_com3(lock.pty)))

    samples = []
    for _ in range(runs):
        sample = on_old_lock(run_measured)
        check(sample, 0, "upgrade")
        samples.append(sample)
    rss_kb = on_old_lock(own_peak_rss_kb) if memory else None
    for sample in samples:
        sample.maxrss_kb = rss_kb
    return samples


def cli_benches(bins):
    """(row name, floor ms, measure(runs, lock_options, memory)) for every command-line action
    that reaches the lock, the upgrade last."""
    benches = [(f"cli {name}", floor_ms(wire, settles),
                lambda runs, lock_options, memory, args=args: bench_cli_action(bins, args, runs, lock_options, memory))
               for name, (args, wire, settles) in ACTIONS.items()]
    benches.append(("cli identify with upgrade", floor_ms(UPGRADE_WIRE, UPGRADE_SETTLES),
                    lambda runs, lock_options, memory: bench_upgrade(bins, runs, lock_options, memory)))
    return benches


def adapter_table(bins, runs, progress):
    """Each command-line action behind an adapter at each latency timer, against its floor."""
    low, default = ADAPTER_LATENCIES_MS
    lines = [
        f"Behind a USB adapter: median of {runs} runs; the virtual lock paced at 9600 baud and holding its "
        f"replies as an adapter's latency timer does (`--adapter-latency`).",
        "",
        f"| Action | Floor ms | Wall ms at {low} ms | Wall / floor | Wall ms at {default} ms | Wall / floor "
        f"| Lowering the timer gains ms |",
        "|---|---:|---:|---:|---:|---:|---:|",
    ]
    for name, floor, measure in cli_benches(bins):
        walls = []
        for latency in ADAPTER_LATENCIES_MS:
            progress(f"{name} behind a {latency} ms adapter")
            walls.append(median_of(measure(runs, ("--adapter-latency", str(latency)), False), "wall_ms"))
        at_low, at_default = walls
        lines.append(f"| {name} | {floor:.1f} | {at_low:.1f} | {at_low / floor:.3f} | {at_default:.1f} "
                     f"| {at_default / floor:.3f} | {at_default - at_low:.1f} |")
    return lines


def bench_silent_scan(bins, runs):
    """32 pseudo-terminals whose master side is held open and never answers."""
    masters, names = [], []
    for _ in range(SCAN_PORTS):
        master, slave = os.openpty()
        names.append(os.ttyname(slave))
        os.close(slave)
        masters.append(master)
    try:
        return timed_runs([bins["kasetron-cli"], "identify"], env_with_ports(":".join(names)), runs, 3, "scan")
    finally:
        for master in masters:
            os.close(master)


def bench_startup(bins, runs):
    return timed_runs([bins["kasetron-cli"], "--help"], env_with_ports(""), runs, 0, "--help")


def window_until_identified(bins, lock_options, identifications, settle_s):
    """Start the window offscreen on a lock with --log. Its activation identifies the lock
    (and upgrades it when the lock is older). The lock logs each frame when it has received
    it; the reply to the last identify request ends the activation, 10 bytes after its `rx`
    line. The window is then left to settle, ended, and its rusage read."""
    with VirtualLock(bins["virtual-lock"], "--log", *lock_options) as lock:
        env = env_with_ports(on_com3(lock.pty))
        env["QT_QPA_PLATFORM"] = "offscreen"
        started = time.monotonic()
        window = subprocess.Popen([bins["kasetron"]], env=env, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        seen = 0
        while seen < identifications:
            line = lock.process.stdout.readline()
            if not line:
                window.kill()
                wait_for(window, started)
                raise RuntimeError("window: the lock stopped before the identification")
            seen += line.startswith("rx 00 05 4D")
        identified_ms = (time.monotonic() - started) * 1000 + 10 * BYTE_MS
        time.sleep(settle_s)
        window.send_signal(signal.SIGTERM)
        # The window is far larger than this interpreter, so its rusage peak is its own.
        sample = wait_for(window, started)
        sample.wall_ms = identified_ms
        return sample


def bench_window(bins, runs, lock_options=(), identifications=1):
    return [window_until_identified(bins, lock_options, identifications, 1.0) for _ in range(runs)]


# A journal as months of work leave it: a record every few minutes. An action that changes the
# lock has a line from before its first change and one at its end. Every OVERLAP_EVERY-th time
# a search of every port ran while another program read the lock: the read started later and
# ended first, so its line stands before the search's (the readers' reorder window).
JOURNAL_START = datetime.datetime(2024, 1, 2, 8, 0, tzinfo=datetime.timezone.utc)
JOURNAL_ACTIONS = ("identify", "read", "read", "write", "write", "standard")
CHANGING_ACTIONS = ("write", "standard", "upgrade")
UPGRADE_EVERY = 40
OVERLAP_EVERY = 25
OVERLAP_S = 3
JOURNAL_SEED = 1


def settings_json(settings):
    return {"bytes": " ".join(f"{byte:02X}" for byte in settings), "door_sensor_open": bool(settings[0] & 1),
            "presence_nc": bool(settings[0] & 2), "t1": settings[1], "t2": settings[2], "t3": settings[3],
            "n": settings[4] if 1 <= settings[4] <= 3 else None}


def journal_lines(moment, action, rng):
    """The lines one action appends, as the tool writes them."""
    millis = f"{moment.microsecond // 1000:03d}"
    record = {
        "format": "1.1", "id": moment.strftime("%Y%m%d-%H%M%S") + millis + f"-{rng.getrandbits(24):06x}",
        "time": moment.strftime("%Y-%m-%dT%H:%M:%S.") + millis + "Z", "program": "kasetron-cli",
        "version": "3.2.0", "user": "technik", "host": "laptop-serwis", "action": action, "outcome": "done",
        "step": None, "port": "COM3", "device": "/dev/ttyUSB0", "usb_vendor_id": "0403", "usb_product_id": "6001",
        "usb_serial": "A10K3ZQ1", "device_word": 65, "firmware_before": 1 if action == "upgrade" else 2,
        "firmware_after": 2, "settings_read": settings_json((0, 40, 60, 18, 1, 255, 255, 255)),
        "settings_written": settings_json((0, 50, 60, 18, 2, 255, 255, 255)) if action in ("write", "standard") else None,
        "card1": "6fa6", "card2": "01d4", "image_sha256": "ab" * 32 if action == "upgrade" else None,
        "blocks_sent": 14 if action == "upgrade" else None, "block_count": 14 if action == "upgrade" else None,
        "checks_overridden": False}
    lines = []
    if action in CHANGING_ACTIONS:
        lines.append(dict(record, outcome="interrupted", step=action))
    lines.append(record)
    return record["id"], [json.dumps(line, separators=(",", ":")) + "\n" for line in lines]


def write_large_journal(path, size_bytes):
    """Writes the journal; returns its records and lines and the id of a write in its middle."""
    rng = random.Random(JOURNAL_SEED)
    moment = JOURNAL_START
    written = records = lines = 0
    middle_write = None
    with open(path, "w", encoding="ascii") as journal:
        while written < size_bytes:
            moment += datetime.timedelta(milliseconds=rng.randint(2_000, 300_000))
            if records % OVERLAP_EVERY == OVERLAP_EVERY - 1:
                _, search = journal_lines(moment, "identify", rng)
                _, read = journal_lines(moment + datetime.timedelta(seconds=OVERLAP_S), "read", rng)
                text = read + search
                records += 2
            else:
                action = "upgrade" if records % UPGRADE_EVERY == UPGRADE_EVERY - 1 else rng.choice(JOURNAL_ACTIONS)
                record_id, text = journal_lines(moment, action, rng)
                if middle_write is None and written >= size_bytes // 2 and action == "write":
                    middle_write = record_id
                records += 1
            journal.writelines(text)
            written += sum(len(line) for line in text)
            lines += len(text)
    return records, lines, middle_write


def journal_table(bins, runs, size_mb, progress):
    """`journal` and `restore` over a journal of size_mb megabytes (MiB) in the build folder."""
    path = os.path.join(os.path.dirname(os.path.abspath(bins["kasetron-cli"])), os.pardir,
                        f"journal-{size_mb}mb.jsonl")
    progress(f"writing a {size_mb} MB journal")
    records, lines, write_id = write_large_journal(path, size_mb * 1024 * 1024)
    env = env_with_ports("")
    env["KASETRON_JOURNAL"] = path
    rows = [
        f"A journal of {size_mb} MB: {records} records on {lines} lines "
        f"(`{os.path.relpath(os.path.normpath(path))}`). Median of {runs} runs; output to /dev/null.",
        "",
        "| Command | Wall ms | CPU ms | Peak RSS MB |",
        "|---|---:|---:|---:|",
    ]
    # restore ends at the search, which finds no port, and journals that as a record of its
    # own: it comes last, so that the journal's own rows read the file as it was written.
    for args, code in ((["journal"], 0), (["journal", "--json"], 0), (["journal", "--csv"], 0),
                       (["restore", write_id], 3)):
        what = " ".join(args[:1] + ["ID"] if args[0] == "restore" else args)
        progress(f"{what} over {size_mb} MB")
        samples = timed_runs([bins["kasetron-cli"], *args], env, runs, code, what)
        rows.append(f"| {what} | {median_of(samples, 'wall_ms'):.0f} | {median_of(samples, 'cpu_ms'):.0f} "
                    f"| {megabytes(peak_rss_kb(samples))} |")
    return rows


def floor_ms(wire_bytes, settles):
    return settles * SETTLE_MS + wire_bytes * BYTE_MS


def peak_rss_kb(samples):
    return None if samples[0].maxrss_kb is None else median_of(samples, "maxrss_kb")


def megabytes(kb):
    return "n/a" if kb is None else f"{kb / 1024:.1f}"


def row(name, samples, floor, startup):
    """One line of the table. `startup` is (wall ms, CPU ms) of what comes before the action
    proper (the process's start-up), taken off to show the action alone, or None."""
    wall = median_of(samples, "wall_ms")
    cpu = median_of(samples, "cpu_ms")
    ratio = wall / floor
    startup_wall, startup_cpu = startup if startup else (None, None)
    action_ratio = "–" if startup is None else f"{(wall - startup_wall) / floor:.3f}"
    waiting_cpu = "–" if startup is None else f"{100 * (cpu - startup_cpu) / (wall - startup_wall):.2f} %"
    startup_text = "–" if startup is None else f"{startup_wall:.1f}"
    verdict = "yes" if ratio <= 1.03 else "**no**"
    return (f"| {name} | {wall:.1f} | {floor:.1f} | {ratio:.3f} | {verdict} | {startup_text} | {action_ratio} "
            f"| {cpu:.1f} | {100 * cpu / wall:.2f} % | {waiting_cpu} | {megabytes(peak_rss_kb(samples))} |")


def machine():
    model = "unknown"
    try:
        with open("/proc/cpuinfo", encoding="utf-8") as cpuinfo:
            for line in cpuinfo:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    load = ", ".join(f"{figure:.1f}" for figure in os.getloadavg())
    return f"{os.cpu_count()} × {model}, {platform.system()} {platform.release()}, load average at the start {load}"


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--bin", default="build/bin", help="directory with kasetron-cli, virtual-lock, kasetron")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--adapter-runs", type=int, default=5,
                        help="runs of each action behind a USB adapter at each latency timer; 0 leaves that table out")
    parser.add_argument("--journal-mb", type=int, default=100,
                        help="size of the journal that journal and restore read; 0 leaves that table out")
    parser.add_argument("--journal-only", action="store_true", help="only the journal's table (no lock, no window)")
    options = parser.parse_args()

    bins = {name: os.path.join(options.bin, name) for name in ("kasetron-cli", "virtual-lock", "kasetron")}
    runs = options.runs

    def progress(what):
        print(f"… {what}", file=sys.stderr, flush=True)

    heading = f"Machine: {machine()}. Date: {datetime.date.today().isoformat()}."
    if options.journal_only:
        print("\n".join([heading, "", *journal_table(bins, runs, options.journal_mb, progress)]))
        return 0

    progress("start-up (--help)")
    startup = bench_startup(bins, runs)
    cli_startup = (median_of(startup, "wall_ms"), median_of(startup, "cpu_ms"))
    lines = [
        f"{heading} Median of {runs} runs; virtual lock paced at 9600 baud ({BYTE_MS:.4f} ms a byte).",
        "",
        "| Action | Wall ms | Floor ms | Wall / floor | ≤ 1.03 | Start-up ms | (wall − start-up) / floor "
        "| CPU ms | CPU / wall | CPU / wall after start-up | Peak RSS MB |",
        "|---|---:|---:|---:|:-:|---:|---:|---:|---:|---:|---:|",
    ]
    for name, floor, measure in cli_benches(bins):
        progress(name)
        lines.append(row(name, measure(runs, (), True), floor, cli_startup))
    progress("cli scan of 32 silent ports")
    scan_floor = SCAN_PORTS * (SETTLE_MS + 2 * IDENTIFY_READ_WAIT_MS)
    lines.append(row("cli scan, 32 silent ports", bench_silent_scan(bins, runs), scan_floor, cli_startup))
    lines.append(f"| cli --help (process start-up) | {cli_startup[0]:.1f} | – | – | – | – | – "
                 f"| {cli_startup[1]:.1f} | – | – | {megabytes(startup[0].maxrss_kb)} |")
    if os.access(bins["kasetron"], os.X_OK):
        progress("window offscreen, first identification")
        identified = bench_window(bins, runs)
        identify_floor = floor_ms(IDENTIFY, 1)
        lines.append(row("window: start → identified", identified, identify_floor, None))
        # The window's own start-up: what its first identification took beyond the floor.
        window_startup = (median_of(identified, "wall_ms") - identify_floor, median_of(identified, "cpu_ms"))
        progress("window offscreen, identification with upgrade")
        lines.append(row("window: start → upgraded, identified", bench_window(bins, runs, ("--version", "1"), 2),
                         floor_ms(UPGRADE_WIRE, UPGRADE_SETTLES), window_startup))
    else:
        lines.append("| window | not built | | | | | | | | | |")
    if options.adapter_runs > 0:
        lines += ["", *adapter_table(bins, options.adapter_runs, progress)]
    if options.journal_mb > 0:
        lines += ["", *journal_table(bins, runs, options.journal_mb, progress)]
    print("\n".join(lines))
    return 0


if __name__ == "__main__":
    sys.exit(main())
