#pragma once

// A device directory and a sysfs in a temporary folder, for the port table: serial devices,
// the devices behind them with the buses they sit on and their attributes, and the console.
// Nothing in it is a real device; the files under dev/ are plain files.

#include <filesystem>
#include <string>

#include "PortTable.h"

class FakeDeviceTree {
public:
    FakeDeviceTree();
    ~FakeDeviceTree();
    FakeDeviceTree(const FakeDeviceTree&) = delete;
    FakeDeviceTree& operator=(const FakeDeviceTree&) = delete;

    DeviceRoots Roots() const;
    // dev/<name>; returns its path.
    std::string AddNode(const std::string& name);
    // sys/devices/<device> on <bus> (its `subsystem` link); parents get no bus unless added.
    std::filesystem::path AddSysDevice(const std::string& device, const std::string& bus);
    // sys/devices/<device>/<name>, e.g. a USB device's idVendor.
    void SetAttribute(const std::string& device, const std::string& name, const std::string& value);
    // sys/class/tty/<name>/device pointing at sys/devices/<device>.
    void LinkTty(const std::string& name, const std::string& device);
    // sys/class/tty/<name>/type: the UART the kernel found, 0 for none ("4" is a 16550A).
    void SetUartType(const std::string& name, const std::string& type);
    // sys/class/tty/console/active, e.g. "tty0 ttyS0".
    void SetConsoles(const std::string& names);

private:
    std::filesystem::path Sys() const;

    std::filesystem::path root_;
};
