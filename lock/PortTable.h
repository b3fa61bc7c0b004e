#pragma once

// Where COM1…COM32 live on a POSIX system. By default the serial devices present, USB
// adapters first (/dev/ttyUSB*, then /dev/ttyACM*, each in number order), then built-in
// ports (/dev/ttyS* with a UART behind them); COMk is the k-th entry. Never in the table:
// the system console, and the kernel's placeholder ttyS ports that have no UART. The
// environment variable KASETRON_PORTS overrides all of it: a colon-separated list of device
// paths, the first for COM1, an empty entry for a port that does not exist.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr const char* PortsVariable = "KASETRON_PORTS";

// The device directory and sysfs as the table reads them; tests point them at a fake tree.
struct DeviceRoots {
    std::string dev = "/dev";
    std::string sys = "/sys";
};

// Why a serial device present on the system is not in the table.
enum class LeftOut {
    No,
    Console,      // a console of the system (/sys/class/tty/console/active)
    Placeholder,  // a ttyS the kernel keeps without a UART behind it
};

struct SerialDevice {
    std::string name;  // ttyUSB0
    std::string path;  // /dev/ttyUSB0
    LeftOut leftOut = LeftOut::No;
};

std::vector<std::string> ParsePortList(std::string_view list);
// Every serial device present, in table order, with why it is left out, if it is.
std::vector<SerialDevice> SerialDevices(const DeviceRoots& roots);
// The paths of those not left out: COMk is the k-th.
std::vector<std::string> DefaultPortTable(const DeviceRoots& roots);
// The device path of COM<port>, or an empty string when there is none.
std::string DevicePathForPort(int port);

// A device node's mode bits, owner and group, as stat gives them.
struct NodeOwnership {
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};

// The node's group when its members may read and write it and it is not root's group: the
// group a user without permission joins.
std::optional<gid_t> GroupThatGrants(const NodeOwnership& node);
