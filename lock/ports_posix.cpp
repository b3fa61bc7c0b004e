// Port discovery on POSIX: the table of COM1…COM32 from /dev and sysfs, the listing of the
// system's serial ports, and whether the user may open a device, as its node's mode says.
// Nothing here opens a device.

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "PortTable.h"
#include "RS232.h"
#include "SerialPorts.h"
#include "SysfsText.h"

using SerialOs::LeftOut;
using SerialOs::PortAccess;

namespace {

constexpr const char* SerialBaseBus = "serial-base";
constexpr const char* PlatformBus = "platform";
constexpr const char* UartTypeFile = "type";
constexpr long NoUart = 0;  // the kernel's PORT_UNKNOWN: nothing answered where a UART would be
constexpr mode_t OwnerReadWrite = S_IRUSR | S_IWUSR;
constexpr mode_t GroupReadWrite = S_IRGRP | S_IWGRP;
constexpr mode_t OthersReadWrite = S_IROTH | S_IWOTH;
constexpr uid_t RootUid = 0;
constexpr gid_t RootGid = 0;
constexpr std::size_t GroupRecordBytes = 16384;  // getgrgid_r's buffer; groups with many members need more
constexpr const char* UsbVendorIdFile = "idVendor";
constexpr const char* UsbProductIdFile = "idProduct";
constexpr const char* LatencyTimerFile = "latency_timer";
constexpr const char* PseudoTerminalDir = "pts";  // under the device directory

bool IsPortName(const std::string& name, std::string_view prefix, long& number)
{
    if (!name.starts_with(prefix) || name.size() == prefix.size())
        return false;
    const char* digits = name.data() + prefix.size();
    const char* end = name.data() + name.size();
    const auto [stop, error] = std::from_chars(digits, end, number);
    return error == std::errc{} && stop == end;
}

std::filesystem::path TtyClassDir(const DeviceRoots& roots)
{
    return std::filesystem::path(roots.sys) / "class" / "tty";
}

// The names the kernel writes its console to ("tty0 ttyS0").
std::set<std::string> ConsoleNames(const DeviceRoots& roots)
{
    std::istringstream names(FirstLineOf(TtyClassDir(roots) / "console" / "active"));
    return {std::istream_iterator<std::string>(names), std::istream_iterator<std::string>()};
}

// The bus a sysfs device sits on: the name its `subsystem` link points to.
std::string BusOf(const std::filesystem::path& device)
{
    std::error_code error;
    return std::filesystem::canonical(device / "subsystem", error).filename().string();
}

// The UART the kernel found behind a serial port, as a number (/sys/class/tty/ttySn/type);
// nothing where the attribute is missing or unreadable.
std::optional<long> UartType(const DeviceRoots& roots, const std::string& name)
{
    std::ifstream in(TtyClassDir(roots) / name / UartTypeFile);
    long type = 0;
    if (!(in >> type))
        return std::nullopt;
    return type;
}

// The kernel says which ttyS ports have no UART: type 0. Where it does not say, the bus
// tells most of them apart: the 8250 driver keeps its ports without a UART under its platform
// device. Since Linux 6.5 a tty's device is a port of the serial-base bus, whose ancestors
// lead to the device that really holds it: that one decides.
bool IsPlaceholderTtyS(const DeviceRoots& roots, const std::string& name)
{
    if (const std::optional<long> type = UartType(roots, name))
        return *type == NoUart;
    std::error_code error;
    std::filesystem::path device = std::filesystem::canonical(TtyClassDir(roots) / name / "device", error);
    if (error)
        return true;  // no device at all behind it
    while (BusOf(device) == SerialBaseBus && device.has_parent_path() && device != device.parent_path())
        device = device.parent_path();
    return BusOf(device) == PlatformBus;
}

LeftOut WhyLeftOut(const DeviceRoots& roots, const std::string& name, bool builtIn, const std::set<std::string>& consoles)
{
    if (consoles.contains(name))
        return LeftOut::Console;
    if (builtIn && IsPlaceholderTtyS(roots, name))
        return LeftOut::Placeholder;
    return LeftOut::No;
}

std::vector<SerialDevice> DevicesWithPrefix(const DeviceRoots& roots, std::string_view prefix, bool builtIn,
                                            const std::set<std::string>& consoles)
{
    std::vector<std::pair<long, SerialDevice>> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(roots.dev, error)) {
        std::string name = entry.path().filename().string();
        long number = 0;
        if (!IsPortName(name, prefix, number))
            continue;
        const LeftOut leftOut = WhyLeftOut(roots, name, builtIn, consoles);
        found.emplace_back(number, SerialDevice{std::move(name), entry.path().string(), leftOut});
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<SerialDevice> devices;
    for (auto& [number, device] : found)
        devices.push_back(std::move(device));
    return devices;
}

// The group's name, or its number where the system has no name for it.
std::string GroupName(gid_t gid)
{
    group entry{};
    group* found = nullptr;
    std::vector<char> buffer(GroupRecordBytes);
    if (getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
        return found->gr_name;
    return std::to_string(gid);
}

// A terminal is a tty that sysfs lists, or a pseudo-terminal, which it does not; the name is
// that of the node a path leads to. Without a tty class in sysfs nothing can be told.
bool IsTerminal(const DeviceRoots& roots, const std::string& path)
{
    std::error_code error;
    const std::filesystem::path node = std::filesystem::canonical(path, error);
    if (error || !std::filesystem::is_directory(TtyClassDir(roots), error))
        return true;
    const std::filesystem::path pseudoTerminals = std::filesystem::path(roots.dev) / PseudoTerminalDir;
    return node.parent_path() == std::filesystem::weakly_canonical(pseudoTerminals, error) ||
           std::filesystem::exists(TtyClassDir(roots) / node.filename(), error);
}

// What the search's open would come to, from stat and sysfs alone: no node; a folder, which
// does not open; a node that opens but is no terminal (a file, a pipe, /dev/null), whose line
// cannot be set; a mode that keeps the user out.
void SetAccessOfNode(SerialOs::ListedPort& listed, const DeviceRoots& roots, const UserIdentity& user)
{
    const std::optional<NodeOwnership> node = OwnershipOf(listed.device);
    if (!node) {
        listed.access = PortAccess::Missing;
    } else if (S_ISDIR(node->mode)) {
        listed.access = PortAccess::Failed;
        listed.systemError = EISDIR;
    } else if (!IsTerminal(roots, listed.device)) {
        listed.access = PortAccess::NotConfigurable;
        listed.systemError = ENOTTY;
    } else if (!MayReadAndWrite(*node, user)) {
        listed.access = PortAccess::NoPermission;
        listed.group = GroupToJoin(*node);
    }
}

// The USB device a tty belongs to: the first of its sysfs device's ancestors (the device
// itself included) with a vendor and a product id. A ttyUSB hangs off a port of an
// interface of it, a ttyACM off an interface.
std::optional<std::filesystem::path> UsbDeviceOf(const DeviceRoots& roots, const std::string& name)
{
    std::error_code error;
    const std::filesystem::path top = std::filesystem::canonical(roots.sys, error);
    std::filesystem::path device = std::filesystem::canonical(TtyClassDir(roots) / name / "device", error);
    if (error)
        return std::nullopt;
    for (; device != top && device != device.parent_path(); device = device.parent_path()) {
        if (std::filesystem::exists(device / UsbVendorIdFile, error) &&
            std::filesystem::exists(device / UsbProductIdFile, error))
            return device;
    }
    return std::nullopt;
}

// An FTDI-type adapter's latency timer in milliseconds, which its driver shows beside the
// tty (/sys/class/tty/ttyUSB0/device/latency_timer); nothing where there is none, or where
// it is not a number.
std::optional<unsigned> LatencyTimerOf(const DeviceRoots& roots, const std::string& name)
{
    const std::string text = FirstLineOf(TtyClassDir(roots) / name / "device" / LatencyTimerFile);
    const char* end = text.data() + text.size();
    unsigned milliseconds = 0;
    const auto [stop, error] = std::from_chars(text.data(), end, milliseconds);
    if (error != std::errc{} || stop != end)
        return std::nullopt;
    return milliseconds;
}

SerialOs::DeviceDescription DescriptionOf(const DeviceRoots& roots, const std::string& name)
{
    SerialOs::DeviceDescription description;
    description.latencyTimerMs = LatencyTimerOf(roots, name);
    const std::optional<std::filesystem::path> usb = UsbDeviceOf(roots, name);
    if (!usb)
        return description;
    description.vendorId = AttributeText(*usb / UsbVendorIdFile);
    description.productId = AttributeText(*usb / UsbProductIdFile);
    description.manufacturer = AttributeText(*usb / "manufacturer");
    description.product = AttributeText(*usb / "product");
    description.serial = AttributeText(*usb / "serial");
    return description;
}

// The tty's name in sysfs: the name of the node a path leads to (a link such as
// /dev/serial/by-id/... is followed).
std::string TtyNameOf(const std::string& path)
{
    std::error_code error;
    const std::filesystem::path node = std::filesystem::canonical(path, error);
    return (error ? std::filesystem::path(path) : node).filename().string();
}

SerialOs::ListedPort Listed(const DeviceRoots& roots, const UserIdentity& user, int port, const SerialDevice& device)
{
    SerialOs::ListedPort listed;
    listed.port = port;
    listed.device = device.path;
    listed.leftOut = port > LastPort ? LeftOut::BeyondRange : device.leftOut;
    SetAccessOfNode(listed, roots, user);
    listed.description = DescriptionOf(roots, device.name);
    return listed;
}

std::vector<SerialOs::ListedPort> ListedFromVariable(const DeviceRoots& roots, const UserIdentity& user,
                                                     const char* portsVariable)
{
    std::vector<SerialOs::ListedPort> listed;
    const std::vector<std::string> paths = ParsePortList(portsVariable);
    for (std::size_t at = 0; at < paths.size(); ++at) {
        if (!paths[at].empty())
            listed.push_back(Listed(roots, user, static_cast<int>(at + 1), {TtyNameOf(paths[at]), paths[at]}));
    }
    return listed;
}

// The table's devices under their COM numbers first, then those left out, which have none.
std::vector<SerialOs::ListedPort> ListedFromSystem(const DeviceRoots& roots, const UserIdentity& user)
{
    std::vector<SerialOs::ListedPort> inTable;
    std::vector<SerialOs::ListedPort> leftOut;
    for (const SerialDevice& device : SerialDevices(roots)) {
        if (device.leftOut == LeftOut::No)
            inTable.push_back(Listed(roots, user, static_cast<int>(inTable.size() + 1), device));
        else
            leftOut.push_back(Listed(roots, user, 0, device));
    }
    std::move(leftOut.begin(), leftOut.end(), std::back_inserter(inTable));
    return inTable;
}

}  // namespace

std::optional<NodeOwnership> OwnershipOf(const std::string& path)
{
    struct stat node {};
    if (stat(path.c_str(), &node) != 0)
        return std::nullopt;
    return NodeOwnership{node.st_mode, node.st_uid, node.st_gid};
}

std::string GroupToJoin(const NodeOwnership& node)
{
    const std::optional<gid_t> gid = GroupThatGrants(node);
    return gid ? GroupName(*gid) : std::string();
}


std::vector<std::string> ParsePortList(std::string_view list)
{
    std::vector<std::string> paths;
    for (;;) {
        const std::size_t colon = list.find(':');
        paths.emplace_back(list.substr(0, colon));
        if (colon == std::string_view::npos)
            return paths;
        list.remove_prefix(colon + 1);
    }
}

std::vector<SerialDevice> SerialDevices(const DeviceRoots& roots)
{
    const std::set<std::string> consoles = ConsoleNames(roots);
    std::vector<SerialDevice> devices;
    for (const auto& [prefix, builtIn] : {std::pair{"ttyUSB", false}, {"ttyACM", false}, {"ttyS", true}}) {
        auto found = DevicesWithPrefix(roots, prefix, builtIn, consoles);
        std::move(found.begin(), found.end(), std::back_inserter(devices));
    }
    return devices;
}

std::vector<std::string> DefaultPortTable(const DeviceRoots& roots)
{
    std::vector<std::string> table;
    for (SerialDevice& device : SerialDevices(roots)) {
        if (device.leftOut == LeftOut::No)
            table.push_back(std::move(device.path));
    }
    return table;
}

std::string DevicePathForPort(int port)
{
    const char* override = std::getenv(PortsVariable);
    const auto table = override != nullptr ? ParsePortList(override) : DefaultPortTable(DeviceRoots{});
    if (port < FirstPort || static_cast<std::size_t>(port) > table.size())
        return {};
    return table[static_cast<std::size_t>(port - 1)];
}

UserIdentity CurrentUser()
{
    UserIdentity user{geteuid(), {getegid()}};
    const int count = getgroups(0, nullptr);
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(count, 0)));
    if (count > 0 && getgroups(count, groups.data()) == count)
        user.groups.insert(user.groups.end(), groups.begin(), groups.end());
    return user;
}

bool JoinedAfterLogin(gid_t gid, const UserIdentity& session)
{
    if (std::find(session.groups.begin(), session.groups.end(), gid) != session.groups.end())
        return false;
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(GroupRecordBytes);
    if (getpwuid_r(session.uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
        return false;
    int count = 0;
    getgrouplist(entry.pw_name, entry.pw_gid, nullptr, &count);
    std::vector<gid_t> listed(static_cast<std::size_t>(std::max(count, 0)));
    if (count <= 0 || getgrouplist(entry.pw_name, entry.pw_gid, listed.data(), &count) < 0)
        return false;
    return std::find(listed.begin(), listed.end(), gid) != listed.end();
}

bool MayReadAndWrite(const NodeOwnership& node, const UserIdentity& user)
{
    if (user.uid == RootUid)
        return true;
    const bool member = std::find(user.groups.begin(), user.groups.end(), node.gid) != user.groups.end();
    const mode_t needed = user.uid == node.uid ? OwnerReadWrite : member ? GroupReadWrite : OthersReadWrite;
    return (node.mode & needed) == needed;
}

std::optional<gid_t> GroupThatGrants(const NodeOwnership& node)
{
    if (node.gid == RootGid || (node.mode & GroupReadWrite) != GroupReadWrite)
        return std::nullopt;
    return node.gid;
}

SerialOs::PortListing ListPortsFrom(const DeviceRoots& roots, const UserIdentity& user, const char* portsVariable)
{
    if (portsVariable != nullptr)
        return {true, ListedFromVariable(roots, user, portsVariable)};
    return {false, ListedFromSystem(roots, user)};
}

namespace SerialOs {

PortListing ListPorts()
{
    return ListPortsFrom(DeviceRoots{}, CurrentUser(), std::getenv(PortsVariable));
}

}  // namespace SerialOs
