#pragma once

// Where COM1…COM32 live on a POSIX system. By default the serial devices present, USB
// adapters first (/dev/ttyUSB*, then /dev/ttyACM*, each in number order), then built-in
// ports (/dev/ttyS* that the kernel backs with a device); COMk is the k-th entry. The
// environment variable KASETRON_PORTS overrides that: a colon-separated list of device
// paths, the first for COM1, an empty entry for a port that does not exist.

#include <string>
#include <string_view>
#include <vector>

inline constexpr const char* PortsVariable = "KASETRON_PORTS";

std::vector<std::string> ParsePortList(std::string_view list);
std::vector<std::string> DefaultPortTable(const std::string& devDir, const std::string& sysTtyDir);
// The device path of COM<port>, or an empty string when there is none.
std::string DevicePathForPort(int port);
