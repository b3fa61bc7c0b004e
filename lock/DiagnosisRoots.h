#pragma once

// The Linux port diagnosis read from given places, so that tests point it at a fake /proc,
// sysfs, lock directories and udev rules; PortDiagnosis.h's functions read the system's own.

#include <string>
#include <string_view>
#include <vector>

#include "PortDiagnosis.h"

struct DiagnosisRoots {
    std::string proc = "/proc";
    std::string sys = "/sys";
    // Where programs leave UUCP lock files (LCK..ttyUSB0); on most systems one links to the
    // other.
    std::vector<std::string> lockDirs = {"/var/lock", "/run/lock"};
    // udev's rules, the administrator's first: a file there overrides one of the same name
    // further down, and one linked to /dev/null switches it off.
    std::vector<std::string> udevRulesDirs = {"/etc/udev/rules.d", "/usr/lib/udev/rules.d", "/lib/udev/rules.d"};
};

// The interferer a process's name (/proc/PID/comm) stands for, or None.
SerialOs::Interferer InterfererNamed(std::string_view processName);

// As SerialOs::HoldersOf: processes of `roots.proc` other than this one with `device` open,
// in PID order, then the PIDs of its lock files that none of those is.
std::vector<SerialOs::PortHolder> HoldersFrom(const DiagnosisRoots& roots, const std::string& device);
// As SerialOs::InterferersRunning, in PID order.
std::vector<SerialOs::PortHolder> InterferersFrom(const DiagnosisRoots& roots);
// As SerialOs::AdaptersWithoutPort, in the order of their interfaces' sysfs paths.
std::vector<SerialOs::AdapterWithoutPort> AdaptersWithoutPortFrom(const DiagnosisRoots& roots);
