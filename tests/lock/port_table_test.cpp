#include <gtest/gtest.h>

#include "FakeDeviceTree.h"
#include "LockFixture.h"
#include "PortTable.h"

namespace {

using Paths = std::vector<std::string>;

struct ListCase {
    std::string list;
    Paths paths;
};

class PortListTest : public ::testing::TestWithParam<ListCase> {};

TEST_P(PortListTest, SplitsOnColonsKeepingEmptyEntries)
{
    EXPECT_EQ(ParsePortList(GetParam().list), GetParam().paths);
}

INSTANTIATE_TEST_SUITE_P(PortTable, PortListTest,
                         ::testing::Values(ListCase{"/dev/ttyUSB0", {"/dev/ttyUSB0"}},
                                           ListCase{"::/dev/pts/7", {"", "", "/dev/pts/7"}},
                                           ListCase{"/a:/b:", {"/a", "/b", ""}},
                                           ListCase{"", {""}}));

TEST(PortTable, ComNumberIndexesTheOverride)
{
    PortMapping mapping({{3, "/dev/pts/7"}, {5, "/dev/pts/9"}});
    EXPECT_EQ(DevicePathForPort(3), "/dev/pts/7");
    EXPECT_EQ(DevicePathForPort(5), "/dev/pts/9");
    for (int none : {0, 1, 2, 4, 6, 32, 33})
        EXPECT_EQ(DevicePathForPort(none), "") << none;
}

// Real UARTs as the kernel shows them before and since Linux 6.5 (a port of the serial-base
// bus between the tty and the device that holds it), and the 8250 driver's placeholders the
// same two ways.
class DefaultPortTableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        tree.AddSysDevice("pnp0/00:01", "pnp");
        tree.AddSysDevice("pnp0/00:02", "pnp");
        tree.AddSysDevice("pnp0/00:02/00:02:0", "serial-base");
        tree.AddSysDevice("pnp0/00:02/00:02:0/00:02:0.0", "serial-base");
        tree.AddSysDevice("platform/serial8250", "platform");
        tree.AddSysDevice("platform/serial8250/serial8250:0", "serial-base");
        tree.AddSysDevice("platform/serial8250/serial8250:0/serial8250:0.3", "serial-base");
        tree.AddSysDevice("pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0", "usb");
    }

    std::string Tty(const std::string& name, const std::string& device)
    {
        tree.LinkTty(name, device);
        return tree.AddNode(name);
    }

    FakeDeviceTree tree;
};

TEST_F(DefaultPortTableTest, UsbAdaptersFirstThenBuiltInPortsWithAUartInNumberOrder)
{
    const std::string uartOldKernel = Tty("ttyS1", "pnp0/00:01");
    const std::string uartSerialBase = Tty("ttyS10", "pnp0/00:02/00:02:0/00:02:0.0");
    const std::string usb2 = Tty("ttyUSB2", "pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0");
    const std::string usb10 = tree.AddNode("ttyUSB10");
    const std::string acm0 = tree.AddNode("ttyACM0");
    for (const char* other : {"ttyprintk", "tty0", "ttyUSBx", "null"})
        tree.AddNode(other);

    EXPECT_EQ(DefaultPortTable(tree.Roots()), (Paths{usb2, usb10, acm0, uartOldKernel, uartSerialBase}));
}

TEST_F(DefaultPortTableTest, LeavesOutTheConsoleAndPlaceholdersWithoutAUart)
{
    const std::string console = Tty("ttyS0", "pnp0/00:01");
    const std::string placeholderOldKernel = Tty("ttyS2", "platform/serial8250");
    const std::string placeholderSerialBase = Tty("ttyS3", "platform/serial8250/serial8250:0/serial8250:0.3");
    const std::string noDevice = tree.AddNode("ttyS4");
    const std::string usbConsole = Tty("ttyUSB0", "pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0");
    const std::string uart = Tty("ttyS5", "pnp0/00:02/00:02:0/00:02:0.0");
    tree.SetConsoles("tty0 ttyS0 ttyUSB0");

    EXPECT_EQ(DefaultPortTable(tree.Roots()), (Paths{uart}));
    const std::vector<SerialDevice> devices = SerialDevices(tree.Roots());
    std::vector<std::pair<std::string, LeftOut>> why;
    for (const SerialDevice& device : devices)
        why.emplace_back(device.path, device.leftOut);
    EXPECT_EQ(why, (std::vector<std::pair<std::string, LeftOut>>{{usbConsole, LeftOut::Console},
                                                                 {console, LeftOut::Console},
                                                                 {placeholderOldKernel, LeftOut::Placeholder},
                                                                 {placeholderSerialBase, LeftOut::Placeholder},
                                                                 {noDevice, LeftOut::Placeholder},
                                                                 {uart, LeftOut::No}}));
}

TEST_F(DefaultPortTableTest, NoDeviceDirectoryMeansAnEmptyTable)
{
    EXPECT_TRUE(DefaultPortTable({tree.Roots().dev + "/missing", tree.Roots().sys}).empty());
}

constexpr gid_t NodeGroup = 20;  // dialout on Debian

TEST(PortTable, TheGroupToJoinIsOneThatMayReadAndWriteAndNotRoots)
{
    EXPECT_EQ(GroupThatGrants({0660, 0, NodeGroup}), NodeGroup);
    EXPECT_EQ(GroupThatGrants({0640, 0, NodeGroup}), std::nullopt);
    EXPECT_EQ(GroupThatGrants({0620, 0, NodeGroup}), std::nullopt);
    EXPECT_EQ(GroupThatGrants({0666, 0, 0}), std::nullopt);
}

}  // namespace
