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

#include "SerialPorts.h"

inline constexpr const char* PortsVariable = "KASETRON_PORTS";

// The device directory and sysfs as the table reads them; tests point them at a fake tree.
struct DeviceRoots {
    std::string dev = "/dev";
    std::string sys = "/sys";
};

struct SerialDevice {
    std::string name;  // ttyUSB0
    std::string path;  // /dev/ttyUSB0
    SerialOs::LeftOut leftOut = SerialOs::LeftOut::No;  // Console, Placeholder or No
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

// The user as the kernel sees an open: the effective user and every group, the primary one too.
struct UserIdentity {
    uid_t uid = 0;
    std::vector<gid_t> groups;
};

UserIdentity CurrentUser();
// Whether the node's mode lets the user open it for reading and writing: root always; the
// owner by the owner's bits, a member of its group by the group's, anyone else by the others'
// (the first of these the user is, decides, as in the kernel). Access control lists are not
// read: a device that one grants shows as without permission.
bool MayReadAndWrite(const NodeOwnership& node, const UserIdentity& user);
// The node's group when its members may read and write it and it is not root's group: the
// group a user without permission joins.
std::optional<gid_t> GroupThatGrants(const NodeOwnership& node);
// What stat says of the node at `path`; nothing where stat fails.
std::optional<NodeOwnership> OwnershipOf(const std::string& path);
// Whether the group database lists the user in `gid` while the session's groups lack it: the
// user joined after logging in, and only a new login brings the group in.
bool JoinedAfterLogin(gid_t gid, const UserIdentity& session);
// The name of the group GroupThatGrants gives (its number where the system has no name for
// it); empty where no group grants access.
std::string GroupToJoin(const NodeOwnership& node);

// The listing of SerialOs::ListPorts from the given roots, for the given user; portsVariable is
// KASETRON_PORTS's value, or nullptr when it is not set.
SerialOs::PortListing ListPortsFrom(const DeviceRoots& roots, const UserIdentity& user, const char* portsVariable);
