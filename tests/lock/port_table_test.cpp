/*
 * Checks how COM numbers become Linux device paths: by splitting a colon-separated override, or by
 * ordering and filtering the serial devices of a fake dev and sys tree. DefaultPortTableTest lays
 * down the buses a tty can hang from, and PortListingTest adds nodes with modes, groups and USB
 * attributes on top of them. Two parameterized suites derive from these fixtures and vary one
 * sysfs attribute at a time. The tree has to be complete before a table or listing is asked for.
 * The closing test watches the fake dev directory with inotify to show that a listing opens no
 * node.
 */
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>

#include "FakeDeviceTree.h"
#include "LockFixture.h"
#include "NodeGroups.h"
#include "PortTable.h"
#include "RS232.h"

namespace {

using SerialOs::LeftOut;
using SerialOs::PortAccess;
using Paths = std::vector<std::string>;

struct ListCase {
    const char* name;
    std::string list;
    Paths paths;
};

// googletest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// ListCase. Without it a failing row would be shown as raw bytes.
void PrintTo(const ListCase& row, std::ostream* out)
{
    *out << row.name;
}

class PortListTest : public ::testing::TestWithParam<ListCase> {};

// Empty entries must survive because the position of an entry is its port number: "::/dev/pts/7"
// puts /dev/pts/7 third, at COM3. An empty list likewise gives one empty entry, not none.
TEST_P(PortListTest, SplitsOnColonsKeepingEmptyEntries)
{
    EXPECT_EQ(ParsePortList(GetParam().list), GetParam().paths);
}

INSTANTIATE_TEST_SUITE_P(PortTable, PortListTest,
                         ::testing::Values(ListCase{"OnePath", "/dev/ttyUSB0", {"/dev/ttyUSB0"}},
                                           ListCase{"TwoEmptyEntriesFirst", "::/dev/pts/7", {"", "", "/dev/pts/7"}},
                                           ListCase{"EmptyEntryLast", "/a:/b:", {"/a", "/b", ""}},
                                           ListCase{"Empty", "", {""}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PortTable, ComNumberIndexesTheOverride)
{
    PortMapping mapping({{3, "/dev/pts/7"}, {5, "/dev/pts/9"}});
    EXPECT_EQ(DevicePathForPort(3), "/dev/pts/7");
    EXPECT_EQ(DevicePathForPort(5), "/dev/pts/9");
    // 1, 2 and 4 are the gaps the mapping leaves, 6 and 32 lie after its final entry, and 0 and 33
    // are just outside the range of COM numbers.
    for (int none : {0, 1, 2, 4, 6, 32, 33})
        EXPECT_EQ(DevicePathForPort(none), "") << none;
}

// Real UARTs as the kernel shows them before and since Linux 6.5 (a port of the serial-base
// bus between the tty and the device that holds it), and the 8250 driver's placeholders the
// same two ways.
class DefaultPortTableTest : public ::testing::Test {
protected:
    // The second argument is the bus of the device. serial-base appears both below pnp0 and below
    // the platform device, so that bus alone cannot tell a real UART from a placeholder: 00:02:0.0
    // counts as real through its pnp ancestor, serial8250:0.3 as a placeholder through its
    // platform one.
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

    // Gives a tty both its sysfs link and its node, and returns the node's path. Tests that call
    // AddNode alone get a node without a device behind it.
    std::string Tty(const std::string& name, const std::string& device)
    {
        tree.LinkTty(name, device);
        return tree.AddNode(name);
    }

    FakeDeviceTree tree;
};

// Numbers are compared as numbers, so ttyUSB2 comes before ttyUSB10 and ttyS1 before ttyS10, where
// sorting by text would swap the first pair. The nodes are created in another order than the one
// expected. ttyUSB10 and ttyACM0 have no sysfs device and are listed all the same; a ttyS without
// one is not.
TEST_F(DefaultPortTableTest, UsbAdaptersFirstThenBuiltInPortsWithAUartInNumberOrder)
{
    const std::string uartOldKernel = Tty("ttyS1", "pnp0/00:01");
    const std::string uartSerialBase = Tty("ttyS10", "pnp0/00:02/00:02:0/00:02:0.0");
    const std::string usb2 = Tty("ttyUSB2", "pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0");
    const std::string usb10 = tree.AddNode("ttyUSB10");
    const std::string acm0 = tree.AddNode("ttyACM0");
    // Near misses: each begins like a tty name or sits in the same directory, but none is a serial
    // prefix followed by a number.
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
    // SerialDevices also returns what the table drops, each with its reason, in the same order:
    // the USB console first, then the ttyS devices by number.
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

// Where the kernel gives a ttyS's UART type (0: none), that decides; where it does not, the
// bus does. A real UART may well sit under the platform device (the legacy ports of a PC that
// firmware did not list, the UARTs of a board), and a PnP-listed port may have none.
struct UartTypeCase {
    const char* name;
    const char* device;  // under sys/devices
    const char* type;    // nullptr: no type attribute
    LeftOut leftOut;
};

void PrintTo(const UartTypeCase& row, std::ostream* out)
{
    *out << row.name;
}

class UartTypeTest : public DefaultPortTableTest, public ::testing::WithParamInterface<UartTypeCase> {};

TEST_P(UartTypeTest, DecidesWhetherATtySIsAPlaceholder)
{
    const std::string path = Tty("ttyS1", GetParam().device);
    if (GetParam().type != nullptr)
        tree.SetUartType("ttyS1", GetParam().type);

    const std::vector<SerialDevice> devices = SerialDevices(tree.Roots());
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].path, path);
    EXPECT_EQ(devices[0].leftOut, GetParam().leftOut);
}

// The rows work against each other on the same device. platform/serial8250 is a port with type 4
// but a placeholder with no type, and pnp0/00:01 is a placeholder with type 0 but a port with no
// type. A type that is not a number counts as no type, so the platform bus decides.
INSTANTIATE_TEST_SUITE_P(
    PortTable, UartTypeTest,
    ::testing::Values(
        UartTypeCase{"UartUnderThePlatformDevice", "platform/serial8250", "4", LeftOut::No},
        UartTypeCase{"UartOnAPortOfThePlatformDevice", "platform/serial8250/serial8250:0/serial8250:0.3", "4",
                     LeftOut::No},
        UartTypeCase{"NoUartOnAPnpPort", "pnp0/00:01", "0", LeftOut::Placeholder},
        UartTypeCase{"NoTypeUnderThePlatformDevice", "platform/serial8250", nullptr, LeftOut::Placeholder},
        UartTypeCase{"NoTypeOnAPnpPort", "pnp0/00:01", nullptr, LeftOut::No},
        UartTypeCase{"UnreadableTypeLeavesItToTheBus", "platform/serial8250", "unknown", LeftOut::Placeholder}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DefaultPortTableTest, NoDeviceDirectoryMeansAnEmptyTable)
{
    // Only the dev directory is missing while sys stays valid; the result is an empty table and
    // not an exception.
    EXPECT_TRUE(DefaultPortTable({tree.Roots().dev + "/missing", tree.Roots().sys}).empty());
}

// Whether a user may open a node, by its mode bits: the first class the user is in (owner,
// group, others) decides, and root may always.
struct AccessCase {
    const char* name;
    mode_t mode;
    uid_t uid;
    std::vector<gid_t> groups;
    bool allowed;
};

std::ostream& operator<<(std::ostream& out, const AccessCase& c)
{
    return out << c.name;
}

class MayReadAndWriteTest : public ::testing::TestWithParam<AccessCase> {};

constexpr uid_t NodeOwner = 1000;
constexpr gid_t NodeGroup = 20;  // dialout on Debian

TEST_P(MayReadAndWriteTest, DecidesByTheUsersClass)
{
    const NodeOwnership node{GetParam().mode, NodeOwner, NodeGroup};
    EXPECT_EQ(MayReadAndWrite(node, {GetParam().uid, GetParam().groups}), GetParam().allowed);
}

// Read and write are both needed, and a class that refuses is not made up for by a later one. With
// 0060 the owner has no bits and is refused although he is also in the group; with 0606 a group
// member is refused although others would be let in.
INSTANTIATE_TEST_SUITE_P(
    PortTable, MayReadAndWriteTest,
    ::testing::Values(AccessCase{"RootWithNoBitsAtAll", 0000, 0, {0}, true},
                      AccessCase{"OwnerReadWrite", 0600, NodeOwner, {100}, true},
                      AccessCase{"OwnerReadOnly", 0400, NodeOwner, {100}, false},
                      AccessCase{"OwnerIsJudgedAsOwnerNotByTheGroup", 0060, NodeOwner, {NodeGroup}, false},
                      AccessCase{"MemberOfTheGroup", 0660, 1001, {100, NodeGroup}, true},
                      AccessCase{"MemberWhereTheGroupMayOnlyRead", 0640, 1001, {NodeGroup}, false},
                      AccessCase{"MemberIsJudgedByTheGroupNotAsOthers", 0606, 1001, {NodeGroup}, false},
                      AccessCase{"OtherWhereOthersMay", 0666, 1001, {100}, true},
                      AccessCase{"OtherOnADialoutNode", 0660, 1001, {100}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The fields are mode, owner and group. 0660 gives group 20 both bits; 0640 lacks write and 0620
// lacks read, so joining would not help. In the 0666 case the bits would do, but the group is 0,
// which nobody should be told to join.
TEST(PortTable, TheGroupToJoinIsOneThatMayReadAndWriteAndNotRoots)
{
    EXPECT_EQ(GroupThatGrants({0660, 0, NodeGroup}), NodeGroup);
    EXPECT_EQ(GroupThatGrants({0640, 0, NodeGroup}), std::nullopt);
    EXPECT_EQ(GroupThatGrants({0620, 0, NodeGroup}), std::nullopt);
    EXPECT_EQ(GroupThatGrants({0666, 0, 0}), std::nullopt);
}

// A machine as the listing sees it: a USB adapter and a USB modem-class device with their
// USB attributes (the adapter's hub has ids of its own, nearer the root), a UART whose node
// only its owner may open, a UART for its group, the console and a placeholder; and a user
// who owns none of the nodes and is in none of their groups.
class PortListingTest : public DefaultPortTableTest {
protected:
    void SetUp() override
    {
        // The base fixture goes first: the UART and placeholder nodes below link to devices that
        // it creates.
        DefaultPortTableTest::SetUp();
        const std::string hub = "pci0000:00/0000:00:14.0/usb1";
        // Each row is device, attribute and value. The search upwards must stop at the nearest
        // device with ids: the adapter is expected as 0403 6001, not as the hub's 1d6b 0002. The
        // trailing spaces of the product are expected to be trimmed, and the tab in "Arduino\tUno"
        // to come out as a question mark.
        for (const auto& [device, name, value] : std::vector<std::array<std::string, 3>>{
                 {hub, "idVendor", "1d6b"},
                 {hub, "idProduct", "0002"},
                 {hub + "/1-1", "idVendor", "0403"},
                 {hub + "/1-1", "idProduct", "6001"},
                 {hub + "/1-1", "manufacturer", "FTDI"},
                 {hub + "/1-1", "product", "FT232R USB UART  "},
                 {hub + "/1-1", "serial", "A50285BI"},
                 {hub + "/1-2", "idVendor", "2341"},
                 {hub + "/1-2", "idProduct", "0043"},
                 {hub + "/1-2", "product", "Arduino\tUno"}})
            tree.SetAttribute(device, name, value);
        // The adapter's tty hangs one level below its USB interface, while the modem-class tty
        // hangs from the interface itself, so both depths are covered.
        tree.AddSysDevice(hub + "/1-1/1-1:1.0/ttyUSB0", "usb-serial");
        tree.AddSysDevice(hub + "/1-2/1-2:1.0", "usb");
        usb = Node("ttyUSB0", hub + "/1-1/1-1:1.0/ttyUSB0", 0666);
        acm = Node("ttyACM0", hub + "/1-2/1-2:1.0", 0666);
        ownersOnly = Node("ttyS1", "pnp0/00:01", 0600);
        uart = Node("ttyS5", "pnp0/00:02/00:02:0/00:02:0.0", 0660);
        uartGroup = GroupToGive();
        // A fatal failure in SetUp keeps the test body from running, so no test goes on with a
        // half-built machine.
        ASSERT_NE(uartGroup, 0u) << "this process may give its nodes no group but root's";
        // An owner of -1 leaves the owner unchanged; only the group is set.
        ASSERT_EQ(chown(uart.c_str(), static_cast<uid_t>(-1), uartGroup), 0);
        console = Node("ttyS0", "pnp0/00:02", 0620);
        placeholder = Node("ttyS2", "platform/serial8250", 0660);
        tree.SetConsoles("tty0 ttyS0");
        struct stat node {};
        stat(usb.c_str(), &node);
        // One more than the owner's uid, and no groups, so every node is judged by its bits for
        // others: 0666 is usable, while 0600, 0660 and 0620 are not. Run as root, the user is 1,
        // not 0, and root's free pass does not hide the modes.
        user = {node.st_uid + 1, {}};
    }

    std::string Node(const std::string& name, const std::string& device, mode_t mode)
    {
        const std::string path = Tty(name, device);
        // chmod sets the mode exactly, whereas a mode given at creation would be cut down by the
        // umask.
        chmod(path.c_str(), mode);
        return path;
    }

    // "COM1 /…/ttyUSB0 usable: 0403 6001 FTDI|FT232R USB UART|A50285BI"
    static std::vector<std::string> Rows(const SerialOs::PortListing& listing)
    {
        std::vector<std::string> rows;
        for (const SerialOs::ListedPort& listed : listing.ports) {
            // The USB part is written only when there is a vendor id, so the row of a plain UART
            // ends at the colon. Missing strings leave their place between the bars empty, as in
            // "|Arduino?Uno|".
            const SerialOs::DeviceDescription& what = listed.description;
            rows.push_back((listed.port == 0 ? "-" : "COM" + std::to_string(listed.port)) + " " + listed.device + " " +
                           StateName(listed) + (listed.group.empty() ? "" : " group " + listed.group) + ":" +
                           (what.vendorId.empty() ? "" : " " + what.vendorId + " " + what.productId + " " +
                                                             what.manufacturer + "|" + what.product + "|" + what.serial));
        }
        return rows;
    }

    // A reason for being left out hides the access state. Both arrays are indexed by the
    // enumerator's value, so their order must follow that of the enums.
    static std::string StateName(const SerialOs::ListedPort& listed)
    {
        constexpr std::array leftOutNames = {"", "console", "placeholder", "beyond COM32"};
        if (listed.leftOut != LeftOut::No)
            return leftOutNames[static_cast<std::size_t>(listed.leftOut)];
        constexpr std::array accessNames = {"usable", "missing", "no permission", "held", "failed"};
        return accessNames[static_cast<std::size_t>(listed.access)];
    }

    std::string usb, acm, ownersOnly, uart, console, placeholder;
    gid_t uartGroup = 0;
    UserIdentity user;
};

TEST_F(PortListingTest, TheSystemsTableWithWhatEachDeviceIsAndTheOnesLeftOutAfterIt)
{
    const SerialOs::PortListing listing = ListPortsFrom(tree.Roots(), user, nullptr);
    EXPECT_FALSE(listing.fromVariable);
    // Devices that are left out take no number and come last: ttyS0 would sort before ttyS1, yet
    // ttyS1 is COM3 and ttyS0 has none. The group is named only where joining it would help: 0660
    // on ttyS5 qualifies, 0600 on ttyS1 does not.
    EXPECT_EQ(Rows(listing), (std::vector<std::string>{
                                 "COM1 " + usb + " usable: 0403 6001 FTDI|FT232R USB UART|A50285BI",
                                 "COM2 " + acm + " usable: 2341 0043 |Arduino?Uno|",
                                 "COM3 " + ownersOnly + " no permission:",
                                 "COM4 " + uart + " no permission group " + GroupNameOf(uartGroup) + ":",
                                 "- " + console + " console:",
                                 "- " + placeholder + " placeholder:",
                             }));
}

TEST_F(PortListingTest, AMemberOfTheNodesGroupMayUseIt)
{
    const UserIdentity member{user.uid, {uartGroup}};
    const std::vector<std::string> rows = Rows(ListPortsFrom(tree.Roots(), member, nullptr));
    ASSERT_EQ(rows.size(), 6u);
    // Membership helps only where the mode gives the group something: 0600 on ttyS1 still refuses,
    // 0660 on ttyS5 now allows.
    EXPECT_EQ(rows[2], "COM3 " + ownersOnly + " no permission:");
    EXPECT_EQ(rows[3], "COM4 " + uart + " usable:");
}

TEST_F(PortListingTest, KasetronPortsIsTheTableAsGivenPastCom32Too)
{
    // Entry n stands for COM n+1, so 33 entries reach COM33. The entries that stay empty give no
    // row, but still hold their place: the second row is COM3.
    std::vector<std::string> entries(33);
    entries[0] = acm;
    entries[2] = tree.Roots().dev + "/ttyUSB7";
    entries[3] = console;  // the variable is taken as it stands: the tool opens what it names
    entries[32] = usb;
    std::string variable = entries.front();
    for (std::size_t at = 1; at < entries.size(); ++at)
        variable += ":" + entries[at];

    const SerialOs::PortListing listing = ListPortsFrom(tree.Roots(), user, variable.c_str());
    EXPECT_TRUE(listing.fromVariable);
    // A path that does not exist is kept and reported as missing, and the device past COM32 is
    // still described. The console's mode 0620 gives others nothing and its group no read, so no
    // group is suggested.
    EXPECT_EQ(Rows(listing), (std::vector<std::string>{
                                 "COM1 " + acm + " usable: 2341 0043 |Arduino?Uno|",
                                 "COM3 " + tree.Roots().dev + "/ttyUSB7 missing:",
                                 "COM4 " + console + " no permission:",
                                 "COM33 " + usb + " beyond COM32: 0403 6001 FTDI|FT232R USB UART|A50285BI",
                             }));
}

// An FTDI-type adapter's driver shows its latency timer beside the tty. A folder where the
// file should be opens, but gives nothing to read, as an unreadable file does (even to root).
struct LatencyTimerCase {
    const char* name;
    const char* text;  // nullptr: no latency_timer at all
    bool unreadable;
    std::optional<unsigned> milliseconds;
};

void PrintTo(const LatencyTimerCase& row, std::ostream* out)
{
    *out << row.name;
}

class LatencyTimerTest : public PortListingTest, public ::testing::WithParamInterface<LatencyTimerCase> {};

TEST_P(LatencyTimerTest, IsReadFromBesideTheTty)
{
    const std::string adapter = "pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/ttyUSB0";
    // A directory opens for reading but yields no data, which stands in for an unreadable file
    // even when the tests run as root, whom mode bits would not stop.
    if (GetParam().unreadable)
        std::filesystem::create_directories(tree.Roots().sys + "/devices/" + adapter + "/latency_timer");
    else if (GetParam().text != nullptr)
        tree.SetAttribute(adapter, "latency_timer", GetParam().text);
    const SerialOs::PortListing listing = ListPortsFrom(tree.Roots(), user, nullptr);
    // at() throws on an empty listing, where plain indexing would be undefined. The adapter must
    // be first, or the checks below would look at the wrong device.
    ASSERT_EQ(listing.ports.at(0).device, usb);
    EXPECT_EQ(listing.ports[0].description.latencyTimerMs, GetParam().milliseconds);
    EXPECT_EQ(listing.ports[1].description.latencyTimerMs, std::nullopt) << "a device without one";
}

// A value counts only if the whole text is a number: "16 ms" is not cut down to 16, and an empty
// file is not read as 0.
INSTANTIATE_TEST_SUITE_P(PortTable, LatencyTimerTest,
                         ::testing::Values(LatencyTimerCase{"TheDriversDefault", "16", false, 16u},
                                           LatencyTimerCase{"Lowered", "1", false, 1u},
                                           LatencyTimerCase{"Absent", nullptr, false, std::nullopt},
                                           LatencyTimerCase{"NotANumber", "16 ms", false, std::nullopt},
                                           LatencyTimerCase{"Empty", "", false, std::nullopt},
                                           LatencyTimerCase{"Unreadable", nullptr, true, std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

// The search tries COM1…COM32: the 32nd device is in range, the 33rd is not.
TEST(PortTable, ListingOfThirtyThreeDevicesLeavesOutOnlyTheLast)
{
    FakeDeviceTree tree;
    // Creates ttyUSB0 to ttyUSB32, so index 31 is COM32 and index 32 is COM33.
    for (int number = 0; number < LastPort + 1; ++number)
        tree.AddNode("ttyUSB" + std::to_string(number));

    const SerialOs::PortListing listing = ListPortsFrom(tree.Roots(), {0, {0}}, nullptr);
    ASSERT_EQ(listing.ports.size(), 33u);
    EXPECT_EQ(listing.ports[31].port, LastPort);
    EXPECT_EQ(listing.ports[31].leftOut, LeftOut::No);
    // Unlike a console, which has port 0, a device past the range keeps the number it would have
    // had.
    EXPECT_EQ(listing.ports[32].port, LastPort + 1);
    EXPECT_EQ(listing.ports[32].leftOut, LeftOut::BeyondRange);
}

// The names of the nodes in `dev` that were opened since the last call, by anyone.
std::vector<std::string> NodesOpened(int watch)
{
    std::vector<std::string> names;
    // The buffer is read through inotify_event pointers below, so it needs that type's alignment,
    // which a plain char array does not promise.
    alignas(inotify_event) char events[4096];
    // The watch is non-blocking: once the queue is empty, read returns -1 and the loop ends. On a
    // blocking descriptor this would hang.
    for (ssize_t length; (length = read(watch, events, sizeof events)) > 0;) {
        for (char* at = events; at < events + length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            // An event about the watched directory itself, such as opening it to list it, carries
            // no name and is skipped.
            if (event->len > 0)
                names.emplace_back(event->name);
            // Records vary in size: len counts the name together with its padding, so this lands
            // on the next header.
            at += sizeof(inotify_event) + event->len;
        }
    }
    return names;
}

// On a real UART even an open raises the modem lines: the listing looks at the nodes with
// stat alone. The watch sees every open of a node, whoever makes it.
TEST_F(PortListingTest, ListingOpensNoDeviceNode)
{
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // The watch begins after SetUp has made the nodes, so whatever creating them opened is not
    // counted.
    ASSERT_GE(inotify_add_watch(watch, tree.Roots().dev.c_str(), IN_OPEN), 0);

    ListPortsFrom(tree.Roots(), user, nullptr);
    // The second listing takes the other path, through the variable and as root, with an empty
    // entry between the two devices.
    ListPortsFrom(tree.Roots(), {0, {0}}, (usb + "::" + acm + ":" + console).c_str());
    EXPECT_EQ(NodesOpened(watch), std::vector<std::string>{});

    // A control: the node is opened on purpose, since a watch that reports nothing would also have
    // passed the check above.
    std::ifstream(uart).get();
    EXPECT_EQ(NodesOpened(watch), std::vector<std::string>{"ttyS5"}) << "the watch does not see opens";
    close(watch);
}

}  // namespace
