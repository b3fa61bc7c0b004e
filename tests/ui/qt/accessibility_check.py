#!/usr/bin/python3
"""The window as a screen reader sees it, over AT-SPI.

Run inside an X server and a D-Bus session of its own (ctest: xvfb-run, dbus-run-session):
    accessibility_check.py PROBE
It starts the accessibility bus and its registry from the paths in their D-Bus service files,
listens for the events a screen reader announces, and starts PROBE (window-accessibility-probe),
which shows the window, then on our word reads a lock that it upgrades first, and prints what
should be found. Checked: every field's name, role, description, labelled-by relation and
whether it takes the focus; the device line's name changes and the upgrade bar's value
changes, as events. Exit 0 when all hold, 1 with the differences listed, 77 when the
machine lacks what the check needs.
"""

import json
import os
import select
import subprocess
import sys
import time

SKIPPED = 77
WAIT_SECONDS = 20
BUS_SERVICE = "/usr/share/dbus-1/services/org.a11y.Bus.service"
REGISTRY_SERVICE = "/usr/share/dbus-1/accessibility-services/org.a11y.atspi.Registry.service"
LISTENED_EVENTS = (
    "object:property-change:accessible-name",
    "object:property-change:accessible-value",
    "object:property-change:accessible-description",
)


def program_of(service_file):
    """The program a D-Bus service file starts, without its arguments."""
    with open(service_file, encoding="utf-8") as service:
        for line in service:
            if line.startswith("Exec="):
                return line[len("Exec="):].split()[0]
    raise ValueError(f"{service_file} names no program")


def wait_for(condition, what, pump=lambda: None):
    deadline = time.monotonic() + WAIT_SECONDS
    while not condition():
        if time.monotonic() > deadline:
            raise TimeoutError(f"gave up waiting for {what}")
        pump()
        time.sleep(0.01)


def name_has_owner(connection, name):
    from gi.repository import GLib

    reply = connection.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                 "NameHasOwner", GLib.Variant("(s)", (name,)), None, 0, -1, None)
    return reply.unpack()[0]


def start_accessibility_bus(started):
    """The bus launcher and the registry, each waited for by its name on its bus."""
    from gi.repository import Gio, GLib

    session = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    started.append(subprocess.Popen([program_of(BUS_SERVICE), "--launch-immediately"]))
    wait_for(lambda: name_has_owner(session, "org.a11y.Bus"), "the accessibility bus")
    address = session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None,
                                GLib.VariantType("(s)"), 0, -1, None).unpack()[0]
    bus = Gio.DBusConnection.new_for_address_sync(
        address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None, None)
    started.append(subprocess.Popen([program_of(REGISTRY_SERVICE)]))
    wait_for(lambda: name_has_owner(bus, "org.a11y.atspi.Registry"), "the accessibility registry")


def read_line(probe, pump):
    """The probe's next line of stdout, while events keep coming in."""
    def ready():
        return select.select([probe.stdout], [], [], 0)[0] or probe.poll() is not None

    wait_for(ready, "the probe")
    line = probe.stdout.readline()
    if not line:
        raise RuntimeError(f"the probe ended with {probe.wait()}")
    return json.loads(line)


def at_path(window, path):
    node = window
    for index in path:
        node = node.getChildAtIndex(index)
    return node


def labelled_by(node, pyatspi):
    return [relation.getTarget(at) for relation in node.getRelationSet()
            if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY
            for at in range(relation.getNTargets())]


def field_differences(window, field, pyatspi):
    node = at_path(window, field["path"])
    found = {
        "role": node.getRoleName(),
        "name": node.name,
        "description": node.description,
        "focusable": node.getState().contains(pyatspi.STATE_FOCUSABLE),
        "label": next((label.name for label in labelled_by(node, pyatspi) if label.getRole() == pyatspi.ROLE_LABEL),
                      ""),
    }
    return [f"{field['control']}: {key} is {found[key]!r}, should be {field[key]!r}"
            for key in found if found[key] != field[key]]


def event_differences(events, expected, window):
    device_label = at_path(window, expected["deviceLabel"]["path"])
    bar = at_path(window, expected["upgradeBar"]["path"])
    names = [name for kind, path, name in events
             if kind == "object:property-change:accessible-name" and path == device_label.path]
    values = [kind for kind, path, _ in events
              if kind == "object:property-change:accessible-value" and path == bar.path]
    problems = []
    if expected["deviceLabel"]["name"] not in names:
        problems.append(f"the device line announced {names}, not {expected['deviceLabel']['name']!r}")
    if not values:
        problems.append("the upgrade bar announced no change of its value")
    if bar.queryValue().currentValue != expected["upgradeBar"]["value"]:
        problems.append(f"the upgrade bar reads {bar.queryValue().currentValue}, "
                        f"should be {expected['upgradeBar']['value']}")
    return problems


def check(probe_program):
    import pyatspi
    from gi.repository import GLib

    context = GLib.MainContext.default()

    def pump():
        while context.iteration(False):
            pass

    events = []
    pyatspi.Registry.registerEventListener(
        lambda event: events.append((event.type, event.source.path, event.source.name)),
        *LISTENED_EVENTS)
    environment = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    probe = subprocess.Popen([probe_program], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                             env=environment)
    try:
        read_line(probe, pump)
        probe.stdin.write("go\n")
        probe.stdin.flush()
        expected = read_line(probe, pump)
        desktop = pyatspi.Registry.getDesktop(0)
        windows = [window for application in desktop if application is not None
                   for window in application if window is not None and window.name == expected["window"]]
        if len(windows) != 1:
            return [f"{len(windows)} windows named {expected['window']!r} on the accessibility bus"]
        window = windows[0]
        problems = [line for field in expected["fields"] for line in field_differences(window, field, pyatspi)]
        try:
            wait_for(lambda: not event_differences(events, expected, window), "the announcements", pump)
        except TimeoutError:
            problems += event_differences(events, expected, window)
        return problems
    finally:
        probe.stdin.close()
        probe.wait(timeout=WAIT_SECONDS)


def main():
    if len(sys.argv) != 2:
        print("usage: accessibility_check.py PROBE", file=sys.stderr)
        return 2
    try:
        import gi  # noqa: F401
        import pyatspi  # noqa: F401
    except ImportError as missing:
        print(f"SKIPPED: needs python3-pyatspi ({missing})")
        return SKIPPED
    if not (os.path.exists(BUS_SERVICE) and os.path.exists(REGISTRY_SERVICE)):
        print("SKIPPED: needs at-spi2-core")
        return SKIPPED
    started = []
    try:
        start_accessibility_bus(started)
        problems = check(sys.argv[1])
    finally:
        for process in reversed(started):
            process.terminate()
            process.wait()
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
