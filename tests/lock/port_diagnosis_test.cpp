// What the system says about a port nobody can use: the holders of a device found in a fake
// /proc and lock directories and in the real one (a child with a pseudo-terminal open),
// known interferers, USB serial adapters without a tty in a fake sysfs with brltty's udev
// rules, and how Windows' ids and problem codes of a device are read.

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "DiagnosisRoots.h"
#include "FakeDeviceTree.h"
#include "PortDiagnosis.h"
#include "PtyPeer.h"
#include "SpawnQuiet.h"

namespace SerialOs {

// Equality over all four compared fields, which std::vector's own comparison calls element by
// element when EXPECT_EQ compares two Holders. The order of the holders therefore counts as much
// as their contents. It has to live in SerialOs, beside PortHolder, so that argument-dependent
// lookup finds it from inside the standard library and gtest.
bool operator==(const PortHolder& a, const PortHolder& b)
{
    return std::tie(a.pid, a.name, a.fromLockFile, a.interferer) ==
           std::tie(b.pid, b.name, b.fromLockFile, b.interferer);
}

// gtest finds this by argument-dependent lookup too and uses it to show the holders of a failed
// comparison as text instead of raw bytes. The interferer is cast to its number, so no stream
// operator for the enum is needed.
void PrintTo(const PortHolder& holder, std::ostream* out)
{
    *out << "{pid " << holder.pid << " \"" << holder.name << '"' << (holder.fromLockFile ? " lock file" : "")
         << " interferer " << static_cast<int>(holder.interferer) << '}';
}

}  // namespace SerialOs

namespace {

namespace fs = std::filesystem;

using SerialOs::AdapterProblem;
using SerialOs::Interferer;
using SerialOs::PortHolder;
using Holders = std::vector<PortHolder>;

// The device the holder cases ask about, and the names their processes' files stand for.
constexpr const char* Device = "device";      // dev/ttyUSB0
// Reaches the same device as Device by another path, so a case can open it under one name and ask
// for it under the other.
constexpr const char* ByIdLink = "by-id";     // dev/serial/by-id/…, a link to it
constexpr const char* OtherDevice = "other";  // dev/ttyUSB1
constexpr const char* Pipe = "pipe";          // what /proc shows for a pipe: no file at all

void WriteFile(const fs::path& file, const std::string& contents)
{
    // Does nothing when the folder is already there, so several files can go into one directory.
    fs::create_directories(file.parent_path());
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file: the contents are on disk before the code under test reads them. Binary mode keeps the
    // zero bytes of a BinaryPid as they are. An existing file is replaced.
    std::ofstream(file, std::ios::binary) << contents;
}

// A /proc, lock directories and udev rules beside FakeDeviceTree's dev/ and sys/. A process is
// a folder with its name in `comm` and a link for each open file in `fd/`; nothing here is a
// device.
class FakeSystem {
public:
    FakeSystem()
    {
        // The entry for Pipe is no path at all: a link made from it leads nowhere, so the code
        // under test has to cope with an open file it can't resolve.
        names_ = {{Device, tree_.AddNode("ttyUSB0")},
                  {ByIdLink, (Dev() / "serial" / "by-id" / "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0").string()},
                  {OtherDevice, tree_.AddNode("ttyUSB1")},
                  {Pipe, "pipe:[40113]"}};
        // create_symlink makes no parent folders, so they have to be there first.
        fs::create_directories(fs::path(names_[ByIdLink]).parent_path());
        // The target is relative to the folder the link sits in: from dev/serial/by-id, two steps
        // up is dev, which gives dev/ttyUSB0.
        fs::create_symlink("../../ttyUSB0", names_[ByIdLink]);
    }

    // Only builds the paths and creates nothing below them: a lock or rules directory comes into
    // being when a case first adds a file to it. The Add methods ask here for their target
    // folders, so what they write and what the code under test reads can't drift apart.
    DiagnosisRoots Roots() const
    {
        const fs::path root = Root();
        // Initialised by position. The order inside the two lists is what the index arguments
        // mean: lock directories 0 and 1 are var/lock and run/lock, rules directories 0, 1 and 2
        // are etc, usr/lib and lib.
        return {(root / "proc").string(),
                tree_.Roots().sys,
                {(root / "var" / "lock").string(), (root / "run" / "lock").string()},
                {(root / "etc" / "udev" / "rules.d").string(), (root / "usr" / "lib" / "udev" / "rules.d").string(),
                 (root / "lib" / "udev" / "rules.d").string()}};
    }

    // The path a case's name stands for (Device, ByIdLink, …).
    const std::string& Named(const std::string& name) { return names_.at(name); }

    // The names in openFiles are the constants above, not paths; Named throws for one it doesn't
    // know. Without open files the process still gets an empty fd folder. Adding one pid twice
    // with open files throws, because the link for descriptor 3 already exists.
    void AddProcess(long pid, const std::string& name, const std::vector<std::string>& openFiles = {})
    {
        const fs::path process = fs::path(Roots().proc) / std::to_string(pid);
        // The kernel ends comm with a newline as well, so a reader has to drop it before comparing
        // or reporting the name.
        WriteFile(process / "comm", name + '\n');
        fs::create_directories(process / "fd");
        // Descriptors 0…2 are the terminal's in a real process: start after them.
        int descriptor = 3;
        // Each file gets the next number. A process with {Pipe, Device} has fd/3 leading to
        // "pipe:[40113]" and fd/4 to dev/ttyUSB0, so the device isn't always the first link found.
        for (const std::string& open : openFiles)
            fs::create_symlink(Named(open), process / "fd" / std::to_string(descriptor++));
    }

    // The contents are written as given, so a case can pass decimal text or the raw bytes of a
    // pid. An index past the list makes at() throw, which fails the test.
    void AddLockFile(std::size_t lockDir, const std::string& name, const std::string& contents)
    {
        WriteFile(fs::path(Roots().lockDirs.at(lockDir)) / name, contents);
    }

    // Empty text would make an empty file here, not a mask; BrlttyTest calls MaskRules for that.
    void AddRules(std::size_t rulesDir, const std::string& name, const std::string& text)
    {
        WriteFile(fs::path(Roots().udevRulesDirs.at(rulesDir)) / name, text);
    }

    // How an administrator switches off a rules file of a package: one of the same name,
    // linked to /dev/null, in a directory read first.
    void MaskRules(std::size_t rulesDir, const std::string& name)
    {
        const fs::path dir = Roots().udevRulesDirs.at(rulesDir);
        fs::create_directories(dir);
        // Throws if this directory already has a file of that name, so a rules file and its mask
        // must go into different directories.
        fs::create_symlink("/dev/null", dir / name);
    }

    // A USB device 1-1 with its ids and strings; returns its sysfs path below sys/devices.
    std::string AddUsbDevice(const std::string& vendorId, const std::string& productId,
                             const std::string& manufacturer = "", const std::string& product = "")
    {
        // The path is fixed, so one FakeSystem holds one USB device: a second call would try to
        // make the link 1-1 again and fail.
        const std::string device = "pci0000:00/0000:00:14.0/usb1/1-1";
        LinkOnUsbBus(tree_.AddSysDevice(device, "usb"));
        tree_.SetAttribute(device, "idVendor", vendorId);
        tree_.SetAttribute(device, "idProduct", productId);
        // An empty string stands for a device without this attribute: the file is left out, not
        // written empty.
        if (!manufacturer.empty())
            tree_.SetAttribute(device, "manufacturer", manufacturer);
        if (!product.empty())
            tree_.SetAttribute(device, "product", product);
        return device;
    }

    // An interface of a USB device (1-1:1.0) of the given class and subclass; returns its real
    // path in sysfs.
    fs::path AddInterface(const std::string& device, const std::string& name, const std::string& interfaceClass,
                          const std::string& subClass)
    {
        // The interface's folder lies inside the device's, as in sysfs, so the ids are found one
        // level above the interface. For 1-1:1.0 the path ends in usb1/1-1/1-1:1.0.
        const std::string interface = device + "/" + name;
        const fs::path path = tree_.AddSysDevice(interface, "usb");
        LinkOnUsbBus(path);
        // Two hexadecimal digits as text, the way sysfs shows them: "02", not "2" or "0x02".
        tree_.SetAttribute(interface, "bInterfaceClass", interfaceClass);
        tree_.SetAttribute(interface, "bInterfaceSubClass", subClass);
        return path;
    }

private:
    fs::path Dev() const { return tree_.Roots().dev; }
    // The parent of dev/, so that proc, var, run, etc and the rest land beside it in the same
    // temporary tree.
    fs::path Root() const { return Dev().parent_path(); }

    // sys/bus/usb/devices lists every USB device and interface as a link to its real place.
    void LinkOnUsbBus(const fs::path& path)
    {
        const fs::path devices = fs::path(tree_.Roots().sys) / "bus" / "usb" / "devices";
        fs::create_directories(devices);
        // Only the last part of the path names the link, so 1-1 and 1-1:1.0 stand side by side in
        // this flat folder although one lies inside the other. The target is stored as given, so
        // it has to be an absolute path to resolve from here.
        fs::create_symlink(path, devices / path.filename());
    }

    FakeDeviceTree tree_;
    // From a case's name for a file to its path, or to the text a pipe's link shows. Filled once
    // in the constructor; Named hands out references into it.
    std::map<std::string, std::string> names_;
};

// The pid as a lock file in binary form holds it: four bytes in the machine's own byte order. On a
// little-endian machine 500, which is 0x1f4, becomes f4 01 00 00.
std::string BinaryPid(std::int32_t pid)
{
    // Sized up front, so the zero bytes count as contents; a string built from a C string would
    // end at the first of them.
    std::string bytes(sizeof pid, '\0');
    std::memcpy(bytes.data(), &pid, sizeof pid);
    return bytes;
}

// The arguments of one FakeSystem::AddProcess call, kept as data so that a test row can list them.
struct FakeProcess {
    long pid;
    std::string name;
    // Device, ByIdLink, OtherDevice or Pipe, in the order of their descriptors.
    std::vector<std::string> openFiles;
};

struct LockFile {
    std::size_t lockDir;  // 0: var/lock, 1: run/lock
    std::string name;
    // Decimal text or the result of BinaryPid.
    std::string contents;
};

// One row: the system to build, the name to ask by, and the holders expected in their exact order.
struct HolderCase {
    const char* name;
    const char* asked;  // Device or ByIdLink
    std::vector<FakeProcess> processes;
    std::vector<LockFile> lockFiles;
    // Rows that give only a pid and a name leave the other fields of PortHolder at their defaults.
    Holders holders;
};

// gtest prints the parameter of a failing test; without this it would show the row's bytes.
void PrintTo(const HolderCase& row, std::ostream* out)
{
    *out << row.name;
}

class HoldersTest : public ::testing::TestWithParam<HolderCase> {};

TEST_P(HoldersTest, ProcessesWithTheDeviceOpenThenLockFiles)
{
    // A fresh tree for each row, so no process or lock file is carried over into the next one.
    FakeSystem system;
    for (const FakeProcess& process : GetParam().processes)
        system.AddProcess(process.pid, process.name, process.openFiles);
    for (const LockFile& lockFile : GetParam().lockFiles)
        system.AddLockFile(lockFile.lockDir, lockFile.name, lockFile.contents);

    // Compares whole lists, so an extra holder, a missing one or another order fails alike.
    EXPECT_EQ(HoldersFrom(system.Roots(), system.Named(GetParam().asked)), GetParam().holders);
}

// The rows fix order and merging as well as detection. Processes given as 310, 100, 200 are
// expected as 200, 310, since 100 has only another device open. Pid 500 is met three times, by its
// descriptor, by decimal text and by raw bytes, yet is expected once, with fromLockFile false: the
// open file wins. A lock with "owner" or "-700" yields nobody, while a valid pid without a process
// is reported with an empty name. The lambda supplies the test names, which must be unique and
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    PortDiagnosis, HoldersTest,
    ::testing::Values(
        HolderCase{"NobodyHasItOpen", Device, {{100, "bash", {OtherDevice, Pipe}}}, {}, {}},
        HolderCase{"ProcessesWithItOpenInPidOrder",
                   Device,
                   {{310, "picocom", {Device}}, {100, "bash", {OtherDevice}}, {200, "minicom", {Pipe, Device}}},
                   {},
                   {{200, "minicom", false, Interferer::None}, {310, "picocom", false, Interferer::None}}},
        HolderCase{"OpenThroughALink", Device, {{201, "screen", {ByIdLink}}}, {}, {{201, "screen"}}},
        HolderCase{"AskedThroughALink", ByIdLink, {{202, "cu", {Device}}}, {}, {{202, "cu"}}},
        HolderCase{"InterferersAreMarked",
                   Device,
                   {{300, "ModemManager", {Device}}, {301, "gpsd", {Device}}, {302, "brltty", {Device}}},
                   {},
                   {{300, "ModemManager", false, Interferer::ModemManager},
                    {301, "gpsd", false, Interferer::Gpsd},
                    {302, "brltty", false, Interferer::Brltty}}},
        HolderCase{"LockFileInDecimalText",
                   Device,
                   {{4242, "cu", {}}},
                   {{0, "LCK..ttyUSB0", "      4242\n"}},
                   {{4242, "cu", true}}},
        HolderCase{"LockFileAsABinaryInt",
                   Device,
                   {{4243, "uucico", {}}},
                   {{1, "LCK..ttyUSB0", BinaryPid(4243)}},
                   {{4243, "uucico", true}}},
        HolderCase{"StaleLockFileHasNoName", Device, {}, {{0, "LCK..ttyUSB0", "       999\n"}}, {{999, "", true}}},
        HolderCase{"LockFileUnderTheNameTheLinkLeadsTo",
                   ByIdLink,
                   {},
                   {{1, "LCK..ttyUSB0", "1234\n"}},
                   {{1234, "", true}}},
        HolderCase{"OpenAndLockedInBothDirectoriesIsOneHolder",
                   Device,
                   {{500, "minicom", {Device}}},
                   {{0, "LCK..ttyUSB0", "500\n"}, {1, "LCK..ttyUSB0", BinaryPid(500)}},
                   {{500, "minicom", false}}},
        HolderCase{"LockedInBothDirectoriesIsOneHolder",
                   Device,
                   {{600, "cu", {}}},
                   {{0, "LCK..ttyUSB0", "600\n"}, {1, "LCK..ttyUSB0", "600\n"}},
                   {{600, "cu", true}}},
        HolderCase{"LockedInEachDirectoryByAnother",
                   Device,
                   {{600, "cu", {}}},
                   {{0, "LCK..ttyUSB0", "600\n"}, {1, "LCK..ttyUSB0", "601\n"}},
                   {{600, "cu", true}, {601, "", true}}},
        HolderCase{"OtherDevicesLockFilesAndUnreadableOnes",
                   Device,
                   {{700, "cu", {}}},
                   {{0, "LCK..ttyUSB1", "700\n"}, {0, "LCK..ttyUSB0", "owner\n"}, {1, "LCK..ttyUSB0", "-700\n"}},
                   {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PortDiagnosis, ThisProcessIsNoHolderOfItsOwnDevice)
{
    FakeSystem system;
    // The real pid, because that is how the code under test can tell its own process in the fake
    // /proc.
    const long self = getpid();
    system.AddProcess(self, "lock_tests", {Device});
    // Named in a lock file as well as by an open descriptor: neither way may report it.
    system.AddLockFile(0, "LCK..ttyUSB0", std::to_string(self) + '\n');

    EXPECT_EQ(HoldersFrom(system.Roots(), system.Named(Device)), Holders{});
}

// None of these processes has a file open, so only the name can mark them. The near misses differ
// in case ("modemmanager") or merely begin with a known name ("gpsdctl", "brltty-ctb") and must
// stay out of the result.
TEST(PortDiagnosis, InterferersRunningByTheirExactNames)
{
    FakeSystem system;
    for (const auto& [pid, name] : std::vector<std::pair<long, std::string>>{{10, "bash"},
                                                                             {11, "ModemManager"},
                                                                             {12, "brltty"},
                                                                             {13, "gpsd"},
                                                                             {14, "modemmanager"},
                                                                             {15, "gpsdctl"},
                                                                             {16, "brltty-ctb"}})
        system.AddProcess(pid, name);

    EXPECT_EQ(InterferersFrom(system.Roots()), (Holders{{11, "ModemManager", false, Interferer::ModemManager},
                                                        {12, "brltty", false, Interferer::Brltty},
                                                        {13, "gpsd", false, Interferer::Gpsd}}));
}

// What sits below a USB interface in sysfs when a driver made a tty of it.
enum class TtyBelow {
    // On a serial interface this is the state that has to be reported.
    None,
    UsbSerial,  // a usb-serial port: 1-1:1.0/ttyUSB0
    Acm,        // 1-1:1.0/tty/ttyACM0
};

// One interface to build below the device; its place in the row's list becomes its number.
struct FakeInterface {
    std::string interfaceClass;
    std::string subClass;
    TtyBelow tty;
};

// Reported adapters as their chip and the name of their interface.
using Reported = std::vector<std::pair<std::string, std::string>>;

// One USB device and the interfaces expected in the report. An empty list means that each
// interface either has its tty or isn't a serial one.
struct AdapterCase {
    const char* name;
    std::string vendorId;
    std::string productId;
    std::vector<FakeInterface> interfaces;  // 1-1:1.0, 1-1:1.1, …
    Reported reported;
};

void PrintTo(const AdapterCase& row, std::ostream* out)
{
    *out << row.name;
}

class AdaptersTest : public ::testing::TestWithParam<AdapterCase> {};

TEST_P(AdaptersTest, SerialInterfacesWithoutATty)
{
    FakeSystem system;
    const std::string device = system.AddUsbDevice(GetParam().vendorId, GetParam().productId);
    // The index is the interface number, so the second entry of a row becomes 1-1:1.1.
    for (std::size_t number = 0; number < GetParam().interfaces.size(); ++number) {
        const FakeInterface& fake = GetParam().interfaces[number];
        const fs::path interface =
            system.AddInterface(device, "1-1:1." + std::to_string(number), fake.interfaceClass, fake.subClass);
        // A usb-serial port has a folder of its own between the interface and tty, while the ACM
        // driver's tty folder lies directly in the interface. Both layouts have to count as a tty.
        // Only folders are made, no devices. Each interface has its own parent, so the name
        // ttyUSB0 can be used again.
        if (fake.tty == TtyBelow::UsbSerial)
            fs::create_directories(interface / "ttyUSB0" / "tty" / "ttyUSB0");
        if (fake.tty == TtyBelow::Acm)
            fs::create_directories(interface / "tty" / "ttyACM0");
    }

    Reported reported;
    // The location is a full path in a temporary tree; only its last part is kept, so that a row
    // can name it as 1-1:1.0.
    for (const SerialOs::AdapterWithoutPort& adapter : AdaptersWithoutPortFrom(system.Roots()))
        reported.emplace_back(adapter.chip, fs::path(adapter.location).filename().string());
    EXPECT_EQ(reported, GetParam().reported);
}

// USB's class code for vendor-specific interfaces, which carry no standard hint that they are
// serial: there the vendor id has to decide.
constexpr const char* VendorClass = "ff";

INSTANTIATE_TEST_SUITE_P(
    PortDiagnosis, AdaptersTest,
    ::testing::Values(
        AdapterCase{"FtdiWithItsTty", "0403", "6001", {{VendorClass, "ff", TtyBelow::UsbSerial}}, {}},
        AdapterCase{"FtdiWithout", "0403", "6001", {{VendorClass, "ff", TtyBelow::None}}, {{"FTDI", "1-1:1.0"}}},
        AdapterCase{"ProlificWithout", "067b", "2303", {{VendorClass, "00", TtyBelow::None}},
                    {{"Prolific", "1-1:1.0"}}},
        AdapterCase{"SiliconLabsWithout", "10c4", "ea60", {{VendorClass, "00", TtyBelow::None}},
                    {{"Silicon Labs", "1-1:1.0"}}},
        AdapterCase{"WchWithout", "1a86", "7523", {{VendorClass, "01", TtyBelow::None}}, {{"WCH", "1-1:1.0"}}},
        AdapterCase{"TwoPortFtdiWithOneTty",
                    "0403",
                    "6010",
                    {{VendorClass, "ff", TtyBelow::UsbSerial}, {VendorClass, "ff", TtyBelow::None}},
                    {{"FTDI", "1-1:1.1"}}},
        AdapterCase{"FourPortFtdiWithNone",
                    "0403",
                    "6011",
                    {{VendorClass, "ff", TtyBelow::None},
                     {VendorClass, "ff", TtyBelow::None},
                     {VendorClass, "ff", TtyBelow::None},
                     {VendorClass, "ff", TtyBelow::None}},
                    {{"FTDI", "1-1:1.0"}, {"FTDI", "1-1:1.1"}, {"FTDI", "1-1:1.2"}, {"FTDI", "1-1:1.3"}}},
        AdapterCase{"CdcAcmWithItsTty",
                    "2341",
                    "0043",
                    {{"02", "02", TtyBelow::Acm}, {"0a", "00", TtyBelow::None}},
                    {}},
        AdapterCase{"CdcAcmWithoutByItsControlInterface",
                    "2341",
                    "0043",
                    {{"02", "02", TtyBelow::None}, {"0a", "00", TtyBelow::None}},
                    {{"CDC ACM", "1-1:1.0"}}},
        AdapterCase{"CommunicationsButNotAcm", "0bda", "8153", {{"02", "06", TtyBelow::None}}, {}},
        // A serial chip maker's other devices have no port to miss.
        AdapterCase{"WchHub", "1a86", "8091", {{"09", "00", TtyBelow::None}}, {}},
        AdapterCase{"SiliconLabsHidBridge", "10c4", "ea90", {{"03", "00", TtyBelow::None}}, {}},
        AdapterCase{"WchCdcWithItsTty",
                    "1a86",
                    "55d3",
                    {{"02", "02", TtyBelow::Acm}, {"0a", "00", TtyBelow::None}},
                    {}},
        AdapterCase{"WchCdcWithoutByItsControlInterface",
                    "1a86",
                    "55d3",
                    {{"02", "02", TtyBelow::None}, {"0a", "00", TtyBelow::None}},
                    {{"WCH", "1-1:1.0"}}},
        AdapterCase{"AnotherVendorsMouse", "046d", "c52b", {{"03", "01", TtyBelow::None}}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PortDiagnosis, AnAdapterWithoutPortIsDescribedBySysfs)
{
    FakeSystem system;
    const std::string device = system.AddUsbDevice("0403", "6001", "FTDI", "FT232R USB UART");
    const fs::path interface = system.AddInterface(device, "1-1:1.0", VendorClass, "ff");

    const std::vector<SerialOs::AdapterWithoutPort> adapters = AdaptersWithoutPortFrom(system.Roots());

    // Fatal on failure, because front() on an empty vector is undefined.
    ASSERT_EQ(adapters.size(), 1u);
    const SerialOs::AdapterWithoutPort& adapter = adapters.front();
    EXPECT_EQ(adapter.vendorId, "0403");
    EXPECT_EQ(adapter.productId, "6001");
    EXPECT_EQ(adapter.chip, "FTDI");
    EXPECT_EQ(adapter.manufacturer, "FTDI");
    EXPECT_EQ(adapter.product, "FT232R USB UART");
    // The location is expected with links resolved, so it is the real place below sys/devices and
    // not the link in bus/usb/devices. canonical also resolves a temporary directory that is
    // itself reached through a link.
    EXPECT_EQ(adapter.location, fs::canonical(interface).string());
    // Sysfs shows only that the tty is missing, so the problem is NoTty and the code, which has a
    // meaning on Windows, stays 0.
    EXPECT_EQ(adapter.problem, AdapterProblem::NoTty);
    EXPECT_EQ(adapter.problemCode, 0u);
}

// One file for AddRules, or for MaskRules when its text is empty.
struct RulesFile {
    std::size_t rulesDir;  // 0: etc, 1: usr/lib, 2: lib
    std::string name;
    std::string text;  // "" links it to /dev/null
};

// brlttyRuns is both input and expectation: it adds the process and is then looked for in the
// result. brlttyRule is only expected, and has to follow from the rules and the ids. The two are
// independent, so rows combine them.
struct BrlttyCase {
    const char* name;
    std::string vendorId;
    std::string productId;
    std::vector<RulesFile> rules;
    bool brlttyRuns;
    bool brlttyRule;
};

void PrintTo(const BrlttyCase& row, std::ostream* out)
{
    *out << row.name;
}

class BrlttyTest : public ::testing::TestWithParam<BrlttyCase> {};

TEST_P(BrlttyTest, RunningAndARuleThatNamesTheAdapter)
{
    FakeSystem system;
    const std::string device = system.AddUsbDevice(GetParam().vendorId, GetParam().productId);
    // Without a tty below it, this interface is reported for each of the rows' vendors, which
    // gives the test an entry to read both flags from.
    system.AddInterface(device, "1-1:1.0", VendorClass, "00");
    // Always there, so that /proc has a process to pass over even when brltty doesn't run.
    system.AddProcess(40, "systemd");
    if (GetParam().brlttyRuns)
        system.AddProcess(41, "brltty");
    // Files are made in the row's order, but that carries no meaning: the masking row lists the
    // mask after the file it hides.
    for (const RulesFile& rules : GetParam().rules) {
        if (rules.text.empty())
            system.MaskRules(rules.rulesDir, rules.name);
        else
            system.AddRules(rules.rulesDir, rules.name, rules.text);
    }

    const std::vector<SerialOs::AdapterWithoutPort> adapters = AdaptersWithoutPortFrom(system.Roots());

    ASSERT_EQ(adapters.size(), 1u);
    EXPECT_EQ(adapters.front().brlttyRunning, GetParam().brlttyRuns);
    EXPECT_EQ(adapters.front().brlttyRule, GetParam().brlttyRule);
}

// The kernel gives PRODUCT as vendor/product/revision in lower-case hexadecimal, and the star
// stands for any revision. The ids appear in the comment line too, so the row with a rule that is
// commented out checks that such lines don't count.
const std::string Ch340Rule = R"(# Device: 1A86:7523
ENV{PRODUCT}=="1a86/7523/*", ENV{BRLTTY_BRAILLE_DRIVER}="bm", GOTO="brltty_usb_run"
)";

INSTANTIATE_TEST_SUITE_P(
    PortDiagnosis, BrlttyTest,
    ::testing::Values(
        BrlttyCase{"NeitherRunsNorHasARule", "1a86", "7523", {}, false, false},
        BrlttyCase{"RunsWithoutARule", "1a86", "7523", {}, true, false},
        BrlttyCase{"ProductRuleForIt", "1a86", "7523", {{1, "85-brltty.rules", Ch340Rule}}, false, true},
        BrlttyCase{"ProductRuleInLibUdev", "1a86", "7523", {{2, "85-brltty.rules", Ch340Rule}}, true, true},
        BrlttyCase{"ProductRuleForAnotherProduct", "1a86", "5523", {{1, "85-brltty.rules", Ch340Rule}}, false, false},
        BrlttyCase{"ProductRuleCommentedOut",
                   "1a86",
                   "7523",
                   {{1, "85-brltty.rules", "  #ENV{PRODUCT}==\"1a86/7523/*\", GOTO=\"brltty_usb_run\"\n"}},
                   false,
                   false},
        BrlttyCase{"ProductRuleWithoutLeadingZeros",
                   "0403",
                   "6001",
                   {{1, "90-brltty-usb-generic.rules", "ENV{PRODUCT}==\"403/6001/*\", GOTO=\"brltty_usb_run\"\n"}},
                   false,
                   true},
        BrlttyCase{"AttributeRuleForTheVendorAlone",
                   "10c4",
                   "ea60",
                   {{1, "85-brltty.rules", "SUBSYSTEM==\"usb\", ATTRS{idVendor}==\"10c4\", GOTO=\"brltty_usb_run\"\n"}},
                   false,
                   true},
        BrlttyCase{"AttributeRuleWithBlanksForTheProduct",
                   "10c4",
                   "ea60",
                   {{1, "85-brltty.rules", "ATTRS{idVendor} == \"10c4\", ATTRS{idProduct} == \"ea60\", GOTO=\"x\"\n"}},
                   false,
                   true},
        BrlttyCase{"AttributeRuleForAnotherProduct",
                   "10c4",
                   "ea60",
                   {{1, "85-brltty.rules", "ATTRS{idVendor}==\"10c4\", ATTRS{idProduct}==\"ea61\", GOTO=\"x\"\n"}},
                   false,
                   false},
        BrlttyCase{"ProductRuleForAnotherVendor", "0403", "7523", {{1, "85-brltty.rules", Ch340Rule}}, false, false},
        BrlttyCase{"RulesOfAnotherPackage", "1a86", "7523", {{0, "99-local.rules", Ch340Rule}}, false, false},
        BrlttyCase{"MaskedByTheAdministrator",
                   "1a86",
                   "7523",
                   {{1, "85-brltty.rules", Ch340Rule}, {0, "85-brltty.rules", ""}},
                   false,
                   false}),
    [](const auto& info) { return std::string(info.param.name); });

// A child of the test that keeps the slave of a pseudo-terminal open, as a terminal program
// would; this process keeps it open too.
class RealHolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // O_NOCTTY keeps the slave from becoming this process's controlling terminal.
        const int slave = open(peer.Path().c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(slave, 0);
        child = SpawnQuiet({"/bin/sleep", "60"}, {}, slave);
        // Closed only after the child has been started with it, and before the assertion, so a
        // failed start leaves no descriptor behind.
        close(slave);
        ASSERT_GT(child, 0);
    }

    void TearDown() override
    {
        // gtest runs TearDown even after a fatal failure in SetUp, when child may still be -1.
        // kill with -1 would signal every process this user may signal, so the check is essential.
        if (child > 0) {
            kill(child, SIGKILL);
            // Reaps the child, so that no zombie stays in /proc for later tests. SIGKILL ends the
            // sleep at once, so this doesn't wait out the 60 seconds.
            waitpid(child, nullptr, 0);
        }
    }

    // A member and not a local of SetUp: the pseudo-terminal has to last through the test body and
    // TearDown.
    PtyPeer peer;
    pid_t child = -1;
};

TEST_F(RealHolderTest, TheChildIsNamedAndThisProcessIsNot)
{
    // Asks the real /proc. Exactly one holder is expected, although this process has the terminal
    // open as well.
    EXPECT_EQ(SerialOs::HoldersOf(peer.Path()), (Holders{{child, "sleep"}}));
}

// Another node of the same tty (as a container's /dev has its own) is the same device by its
// number. Making a node takes root's right to; the node is never opened.
TEST_F(RealHolderTest, AnotherNodeOfTheSameTtyIsTheSameDevice)
{
    struct stat slave {};
    ASSERT_EQ(stat(peer.Path().c_str(), &slave), 0);
    // The pid in the name keeps test runs at the same time out of each other's folder.
    const fs::path dir = fs::temp_directory_path() / ("kasetron-node-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path node = dir / "ttyUSB0";
    // st_rdev is the number of the device the node stands for, unlike st_dev, which is that of the
    // file system it lies on. With the same number the new node means the same tty, though path
    // and inode differ.
    if (mknod(node.c_str(), S_IFCHR | 0600, slave.st_rdev) != 0) {
        fs::remove_all(dir);
        GTEST_SKIP() << "this user may not make a device node: " << std::strerror(errno);
    }

    const Holders holders = SerialOs::HoldersOf(node.string());

    // Removed before the check but after the lookup, which needs the node to exist.
    fs::remove_all(dir);
    EXPECT_EQ(holders, (Holders{{child, "sleep"}}));
}

// A process with both ends of a pseudo-terminal open, as a simulated device or a bridge to one
// has: it is the far end of the line, not a program in the way. The child prints the slave's
// number and waits; system calls only, after fork.
class FarEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Carries the slave's path from the child to this process, and by arriving also tells that
        // the child is ready.
        int told[2];
        ASSERT_EQ(pipe(told), 0);
        child = fork();
        if (child == 0) {
            close(told[0]);
            // Each open of /dev/ptmx creates a new pseudo-terminal and returns its master end.
            const int master = open("/dev/ptmx", O_RDWR | O_NOCTTY);
            // Zero is the value TIOCSPTLCK takes to unlock. A new slave starts locked and can't be
            // opened until this is done.
            int unlock = 0;
            unsigned index = 0;
            if (master < 0 || ioctl(master, TIOCSPTLCK, &unlock) != 0 || ioctl(master, TIOCGPTN, &index) != 0)
                _exit(1);
            // Room enough: "/dev/pts/" has 9 characters, a 32-bit number at most 10 digits, and
            // the terminator makes 20.
            char path[32];
            const int length = snprintf(path, sizeof path, "/dev/pts/%u", index);
            // The slave is opened before its path is sent. Once the parent has read the path, the
            // child is sure to have both ends open, and no waiting is needed.
            if (open(path, O_RDWR | O_NOCTTY) < 0 || write(told[1], path, static_cast<std::size_t>(length)) != length)
                _exit(1);
            close(told[1]);
            // Keeps both ends open until TearDown kills the child.
            pause();
            _exit(0);
        }
        // This process must give up its own write end: otherwise, if the child exited early, read
        // would wait for ever instead of returning 0.
        close(told[1]);
        // Zeroed, and read one byte short of its size, so the text is terminated even though the
        // child sends no terminator.
        char path[32] = {};
        const ssize_t length = child > 0 ? read(told[0], path, sizeof path - 1) : -1;
        close(told[0]);
        // Fails both for -1, when the fork or the read failed, and for 0, when the child exited
        // without sending a path.
        ASSERT_GT(length, 0);
        slave = path;
    }

    void TearDown() override
    {
        // A child that exited early by itself still has to be reaped; only a failed or absent fork
        // leaves nothing to do.
        if (child > 0) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
    }

    pid_t child = -1;
    std::string slave;
};

TEST_F(FarEndTest, TheProcessAtTheMasterEndIsNoHolderButAnotherOneIs)
{
    // The child has the slave open as well, so a plain search for open files would report it;
    // having the master too is what rules it out.
    EXPECT_EQ(SerialOs::HoldersOf(slave), Holders{});

    const int opened = open(slave.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(opened, 0);
    const pid_t other = SpawnQuiet({"/bin/sleep", "60"}, {}, opened);
    // The sleeping process has its own copy. This one isn't needed for the lookup.
    close(opened);
    ASSERT_GT(other, 0);
    const Holders holders = SerialOs::HoldersOf(slave);
    // The fixture knows only its own child, so this second one is ended here, before the check.
    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);
    EXPECT_EQ(holders, (Holders{{other, "sleep"}}));
}

// ids holds the expected vendor, product and chip; empty strings stand for what can't be told.
struct WindowsIdsCase {
    const char* name;
    std::vector<std::string> hardwareIds;
    std::vector<std::string> compatibleIds;
    SerialOs::AdapterIds ids;
};

void PrintTo(const WindowsIdsCase& row, std::ostream* out)
{
    *out << row.name;
}

class WindowsIdsTest : public ::testing::TestWithParam<WindowsIdsCase> {};

TEST_P(WindowsIdsTest, UsbIdsAndChipFromHardwareAndCompatibleIds)
{
    const SerialOs::AdapterIds ids =
        SerialOs::AdapterIdsOfWindowsDevice(GetParam().hardwareIds, GetParam().compatibleIds);
    // Ties the three fields into tuples of references, so AdapterIds needs no comparison operator
    // of its own.
    EXPECT_EQ(std::tie(ids.vendorId, ids.productId, ids.chip),
              std::tie(GetParam().ids.vendorId, GetParam().ids.productId, GetParam().ids.chip));
}

// Ids are expected in lower case however Windows writes them, and from the first id that has both
// parts: "USB\VID_1A86" alone is passed over for the next one. The chip is decided separately.
// 1a86:8091 keeps its ids but gets no chip, as its compatible ids say class 09, and a HID device
// or class 03 gets none either. Class 02 needs subclass 02 to be CDC ACM. "067" has too few digits
// and "067G" isn't hexadecimal, so that row stays empty throughout.
INSTANTIATE_TEST_SUITE_P(
    PortDiagnosis, WindowsIdsTest,
    ::testing::Values(
        WindowsIdsCase{"ProlificWithItsRevision",
                       {"USB\\VID_067B&PID_2303&REV_0300", "USB\\VID_067B&PID_2303"},
                       {"USB\\Class_FF&SubClass_00&Prot_00", "USB\\Class_FF"},
                       {"067b", "2303", "Prolific"}},
        WindowsIdsCase{"FtdiPortOfItsOwnBus", {"FTDIBUS\\COMPORT&VID_0403&PID_6001"}, {}, {"0403", "6001", "FTDI"}},
        WindowsIdsCase{"SiliconLabsInLowerCase", {"usb\\vid_10c4&pid_ea60"}, {}, {"10c4", "ea60", "Silicon Labs"}},
        WindowsIdsCase{"WchFromTheFirstIdWithBoth",
                       {"USB\\VID_1A86", "USB\\VID_1A86&PID_7523&REV_0264"},
                       {},
                       {"1a86", "7523", "WCH"}},
        WindowsIdsCase{"CdcAcmByItsCompatibleId",
                       {"USB\\VID_2341&PID_0043&REV_0001"},
                       {"USB\\Class_02&SubClass_02&Prot_01", "USB\\Class_02&SubClass_02", "USB\\Class_02"},
                       {"2341", "0043", "CDC ACM"}},
        WindowsIdsCase{"CommunicationsClassAloneIsNoAdapter",
                       {"USB\\VID_0BDA&PID_8153"},
                       {"USB\\Class_02&SubClass_06", "USB\\Class_02"},
                       {"0bda", "8153", ""}},
        WindowsIdsCase{"AnotherVendorsMouse",
                       {"HID\\VID_046D&PID_C52B&REV_1211"},
                       {"USB\\Class_03&SubClass_01"},
                       {"046d", "c52b", ""}},
        WindowsIdsCase{"WchHub",
                       {"USB\\VID_1A86&PID_8091&REV_0100"},
                       {"USB\\Class_09&SubClass_00&Prot_00", "USB\\Class_09"},
                       {"1a86", "8091", ""}},
        WindowsIdsCase{"SiliconLabsHidBridge",
                       {"HID\\VID_10C4&PID_EA90&REV_0000"},
                       {"HID_DEVICE_UP:FF00_U:0001", "HID_DEVICE"},
                       {"10c4", "ea90", ""}},
        WindowsIdsCase{"SiliconLabsHidBridgesUsbDevice",
                       {"USB\\VID_10C4&PID_EA90&REV_0000"},
                       {"USB\\Class_03&SubClass_00&Prot_00", "USB\\Class_03"},
                       {"10c4", "ea90", ""}},
        WindowsIdsCase{"FtdiCompositeParent",
                       {"USB\\VID_0403&PID_6010&REV_0700"},
                       {"USB\\DevClass_00&SubClass_00&Prot_00", "USB\\COMPOSITE"},
                       {"0403", "6010", "FTDI"}},
        WindowsIdsCase{"ShortOrNonHexIds", {"USB\\VID_067&PID_2303", "USB\\VID_067G&PID_2303"}, {}, {"", "", ""}},
        WindowsIdsCase{"BuiltInPort", {"ACPI\\PNP0501", "*PNP0501"}, {}, {"", "", ""}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PortDiagnosis, WindowsProblemCodes)
{
    // Three codes have a meaning of their own here; 1 and 43 stand for the rest, which must fall
    // to Other.
    const std::vector<std::pair<unsigned, AdapterProblem>> codes{{10, AdapterProblem::DriverRefuses},
                                                                 {28, AdapterProblem::NoDriver},
                                                                 {22, AdapterProblem::Disabled},
                                                                 {1, AdapterProblem::Other},
                                                                 {43, AdapterProblem::Other}};
    for (const auto& [code, problem] : codes)
        EXPECT_EQ(SerialOs::ProblemOfCode(code), problem) << code;
}

TEST(PortDiagnosis, KnownChipsByVendorInAnyCase)
{
    // Capital letters match as well. Both 2341 and an empty id give an empty name: the CDC ACM
    // label in the cases above comes from the interface class, not from the vendor.
    const std::vector<std::pair<std::string, std::string>> vendors{
        {"0403", "FTDI"}, {"067B", "Prolific"}, {"10c4", "Silicon Labs"}, {"1A86", "WCH"}, {"2341", ""}, {"", ""}};
    for (const auto& [vendorId, chip] : vendors)
        EXPECT_EQ(SerialOs::ChipOfVendor(vendorId), chip) << vendorId;
}

}  // namespace
