// What Linux tells about a port nobody can use: who has it open (/proc/PID/fd), who left a
// UUCP lock file for it, which known interferers run, and which USB serial adapters have no
// tty (sysfs), with brltty's part in that. Reads files only: opens no device.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "DiagnosisRoots.h"
#include "PortDiagnosis.h"
#include "SysfsText.h"

namespace fs = std::filesystem;

using SerialOs::AdapterWithoutPort;
using SerialOs::Interferer;
using SerialOs::PortHolder;

namespace {

const fs::path PseudoTerminalDir = "/dev/pts";
constexpr std::string_view PseudoTerminalIndexKey = "tty-index:";

struct NamedInterferer {
    std::string_view processName;
    Interferer interferer;
};

constexpr std::array KnownInterferers{
    NamedInterferer{"ModemManager", Interferer::ModemManager},
    NamedInterferer{"brltty", Interferer::Brltty},
    NamedInterferer{"gpsd", Interferer::Gpsd},
};

constexpr std::string_view LockFilePrefix = "LCK..";
// Old programs write the PID as the machine's int; HDB-style ones as ten characters of
// decimal text, padded with spaces, and a newline.
constexpr std::size_t BinaryPidBytes = sizeof(std::int32_t);
constexpr std::size_t LockFileMaxBytes = 64;
// Around a lock file's PID, and anywhere in a udev rule but inside values.
constexpr std::string_view Blanks = " \t\r\n";

constexpr std::array UsbTtyPrefixes{std::string_view("ttyUSB"), std::string_view("ttyACM")};
constexpr const char* TtyClassDirName = "tty";  // below a CDC ACM interface: tty/ttyACM0
constexpr const char* InterfaceClassFile = "bInterfaceClass";
constexpr const char* InterfaceSubClassFile = "bInterfaceSubClass";
constexpr std::string_view CommunicationsClass = "02";
constexpr std::string_view AbstractControlModel = "02";
constexpr std::string_view VendorSpecificClass = "ff";  // what the serial chips' own ports are

constexpr std::string_view BrlttyRulesMark = "brltty";
constexpr std::string_view RulesFileSuffix = ".rules";
constexpr std::size_t RulesFileMaxBytes = 1 << 20;  // brltty's own are some 100 KiB
// How brltty's rules name an adapter: ENV{PRODUCT}=="1a86/7523/*" (hex without leading
// zeros), or ATTRS{idVendor}=="1a86", ATTRS{idProduct}=="7523"; looked for in a rule with
// its blanks taken out.
constexpr std::string_view ProductKey = "ENV{PRODUCT}==\"";
constexpr std::string_view VendorAttributeKey = "{idVendor}==\"";
constexpr std::string_view ProductAttributeKey = "{idProduct}==\"";
constexpr int Hex = 16;

// The number a text of decimal digits alone stands for (/proc's 1234, a lock file's PID),
// where it is above 0; else nothing.
std::optional<long> PositiveNumber(std::string_view text)
{
    long number = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, number);
    if (error != std::errc{} || stop != end || number <= 0)
        return std::nullopt;
    return number;
}

std::vector<long> ProcessIds(const fs::path& proc)
{
    std::vector<long> pids;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(proc, error)) {
        if (const std::optional<long> pid = PositiveNumber(entry.path().filename().string()))
            pids.push_back(*pid);
    }
    std::sort(pids.begin(), pids.end());
    return pids;
}

fs::path ProcessDir(const DiagnosisRoots& roots, long pid)
{
    return fs::path(roots.proc) / std::to_string(pid);
}

// Empty for a process that does not run.
std::string ProcessName(const DiagnosisRoots& roots, long pid)
{
    return FirstLineOf(ProcessDir(roots, pid) / "comm");
}

PortHolder Holder(const DiagnosisRoots& roots, long pid, bool fromLockFile)
{
    std::string name = ProcessName(roots, pid);
    const Interferer interferer = InterfererNamed(name);
    return {pid, std::move(name), fromLockFile, interferer};
}

// What tells a device apart: the path it resolves to, and where it is a character device,
// its device number, which another node of the same tty shares (a copy made with mknod, or
// the node as a process in another mount namespace opened it).
struct DeviceIdentity {
    fs::path resolved;
    std::optional<dev_t> number;
};

DeviceIdentity IdentityOf(const fs::path& path)
{
    DeviceIdentity identity;
    std::error_code error;
    identity.resolved = fs::canonical(path, error);
    if (error)
        identity.resolved = path;
    struct stat node {};
    if (stat(path.c_str(), &node) == 0 && S_ISCHR(node.st_mode))
        identity.number = node.st_rdev;
    return identity;
}

bool IsSameDevice(const DeviceIdentity& a, const DeviceIdentity& b)
{
    return a.resolved == b.resolved || (a.number && a.number == b.number);
}

// Whether one of the process's open files is the device. A process of another user shows
// its files to root alone: for the others the lock file is all there is.
bool HasOpen(const DiagnosisRoots& roots, long pid, const DeviceIdentity& device)
{
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(ProcessDir(roots, pid) / "fd", error)) {
        if (IsSameDevice(IdentityOf(entry.path()), device))
            return true;
    }
    return false;
}

// The number of a pseudo-terminal's slave (/dev/pts/4: "4"); empty for any other device.
std::string PseudoTerminalIndex(const DeviceIdentity& device)
{
    const fs::path parent = device.resolved.parent_path();
    return parent == PseudoTerminalDir ? device.resolved.filename().string() : std::string();
}

// Whether the process has the pseudo-terminal's master open: its fdinfo names the index.
bool HoldsMaster(const DiagnosisRoots& roots, long pid, const std::string& index)
{
    const std::string indexLine = std::string(PseudoTerminalIndexKey) + index;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(ProcessDir(roots, pid) / "fdinfo", error)) {
        std::ifstream info(entry.path());
        for (std::string line; std::getline(info, line);) {
            line.erase(std::remove_if(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\t'; }),
                       line.end());
            if (line == indexLine)
                return true;
        }
    }
    return false;
}

// The process at a pseudo-terminal's master end is the far end of the line (a bridge, a
// simulated device): that it keeps the slave open too is no competing use of the port.
bool IsFarEnd(const DiagnosisRoots& roots, long pid, const DeviceIdentity& device)
{
    const std::string index = PseudoTerminalIndex(device);
    return !index.empty() && HoldsMaster(roots, pid, index);
}

// The PID a lock file holds, in either form; nothing for anything else.
std::optional<long> PidInLockFile(const std::string& contents)
{
    const std::size_t first = contents.find_first_not_of(Blanks);
    const std::size_t last = contents.find_last_not_of(Blanks);
    if (first != std::string::npos) {
        if (const std::optional<long> pid = PositiveNumber(std::string_view(contents).substr(first, last - first + 1)))
            return pid;
    }
    if (contents.size() != BinaryPidBytes)
        return std::nullopt;
    std::int32_t pid = 0;
    std::memcpy(&pid, contents.data(), BinaryPidBytes);
    return pid > 0 ? std::optional<long>(pid) : std::nullopt;
}

// The start of a regular file, at most `maxBytes` of it; empty for anything else (a FIFO
// left in a lock directory would block the read, /dev/null masks a rules file).
std::string FileStart(const fs::path& file, std::size_t maxBytes)
{
    std::error_code error;
    if (!fs::is_regular_file(file, error))
        return {};
    std::ifstream in(file, std::ios::binary);
    std::string contents(maxBytes, '\0');
    in.read(contents.data(), static_cast<std::streamsize>(maxBytes));
    contents.resize(static_cast<std::size_t>(in.gcount()));
    return contents;
}

// A program locks a port under the name it opened it by; both the name asked for and the
// one it resolves to (a /dev/serial/by-id link to ttyUSB0) are looked for.
std::vector<long> LockFilePids(const DiagnosisRoots& roots, const std::string& device, const DeviceIdentity& identity)
{
    std::vector<std::string> names{fs::path(device).filename().string()};
    if (identity.resolved.filename() != names.front())
        names.push_back(identity.resolved.filename().string());
    std::vector<long> pids;
    for (const std::string& dir : roots.lockDirs) {
        for (const std::string& name : names) {
            const fs::path lockFile = fs::path(dir) / (std::string(LockFilePrefix) + name);
            if (const std::optional<long> pid = PidInLockFile(FileStart(lockFile, LockFileMaxBytes)))
                pids.push_back(*pid);
        }
    }
    return pids;
}

bool HasTty(const fs::path& interface)
{
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(interface, error)) {
        const std::string name = entry.path().filename().string();
        const bool ttyNamed = std::any_of(UsbTtyPrefixes.begin(), UsbTtyPrefixes.end(),
                                          [&](std::string_view prefix) { return name.starts_with(prefix); });
        if (ttyNamed || name == TtyClassDirName)
            return true;
    }
    return false;
}

bool IsCdcAcm(const fs::path& interface)
{
    return AttributeText(interface / InterfaceClassFile) == CommunicationsClass &&
           AttributeText(interface / InterfaceSubClassFile) == AbstractControlModel;
}

std::optional<unsigned> HexNumber(std::string_view text)
{
    unsigned number = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, number, Hex);
    if (text.empty() || error != std::errc{} || stop != end)
        return std::nullopt;
    return number;
}

// An adapter a udev rule names: its vendor, and its product where the rule gives one (not a
// pattern).
struct NamedAdapter {
    unsigned vendor = 0;
    std::optional<unsigned> product;
};

// The quoted text after `key` on a line; nothing where the key is not there.
std::optional<std::string_view> ValueAfter(std::string_view line, std::string_view key)
{
    const std::size_t at = line.find(key);
    if (at == std::string_view::npos)
        return std::nullopt;
    const std::string_view rest = line.substr(at + key.size());
    return rest.substr(0, rest.find('"'));
}

// The n-th of the fields of ENV{PRODUCT}'s "vendor/product/release"; empty where it has
// fewer.
std::string_view ProductField(std::string_view ids, std::size_t index)
{
    for (; index > 0; --index) {
        const std::size_t slash = ids.find('/');
        if (slash == std::string_view::npos)
            return {};
        ids.remove_prefix(slash + 1);
    }
    return ids.substr(0, ids.find('/'));
}

// The adapter a rule names, from its line with the blanks taken out (udev allows them around
// the operators).
std::optional<NamedAdapter> AdapterNamedBy(std::string_view rule)
{
    std::optional<std::string_view> vendor = ValueAfter(rule, VendorAttributeKey);
    std::optional<std::string_view> product = ValueAfter(rule, ProductAttributeKey);
    if (const std::optional<std::string_view> ids = ValueAfter(rule, ProductKey)) {
        vendor = ProductField(*ids, 0);
        product = ProductField(*ids, 1);
    }
    const std::optional<unsigned> vendorId = vendor ? HexNumber(*vendor) : std::nullopt;
    if (!vendorId)
        return std::nullopt;
    return NamedAdapter{*vendorId, product ? HexNumber(*product) : std::nullopt};
}

// brltty's rules files as udev reads them: by name, the first directory's file of a name
// standing for all of that name.
std::vector<fs::path> BrlttyRulesFiles(const DiagnosisRoots& roots)
{
    std::map<std::string, fs::path> byName;
    for (const std::string& dir : roots.udevRulesDirs) {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(dir, error)) {
            const std::string name = entry.path().filename().string();
            if (name.find(BrlttyRulesMark) != std::string::npos && name.ends_with(RulesFileSuffix))
                byName.emplace(name, entry.path());
        }
    }
    std::vector<fs::path> files;
    for (auto& [name, file] : byName)
        files.push_back(std::move(file));
    return files;
}

// Every adapter that brltty's rules name, but in lines commented out (as one switches a
// rule off).
std::vector<NamedAdapter> AdaptersBrlttyClaims(const DiagnosisRoots& roots)
{
    std::vector<NamedAdapter> claimed;
    for (const fs::path& file : BrlttyRulesFiles(roots)) {
        std::istringstream lines(FileStart(file, RulesFileMaxBytes));
        for (std::string line; std::getline(lines, line);) {
            std::erase_if(line, [](char c) { return Blanks.find(c) != std::string_view::npos; });
            if (line.starts_with('#'))
                continue;
            if (const std::optional<NamedAdapter> named = AdapterNamedBy(line))
                claimed.push_back(*named);
        }
    }
    return claimed;
}

bool IsClaimed(const std::vector<NamedAdapter>& claimed, const std::string& vendorId, const std::string& productId)
{
    const std::optional<unsigned> vendor = HexNumber(vendorId);
    const std::optional<unsigned> product = HexNumber(productId);
    return std::any_of(claimed.begin(), claimed.end(), [&](const NamedAdapter& named) {
        return named.vendor == vendor && (!named.product || named.product == product);
    });
}

// The serial chip behind a USB interface: a known maker's interface of its own class, or any
// CDC ACM interface; empty for anything else, a known maker's hub, HID bridge or CDC data
// interface among them, which never have a tty.
std::string SerialChipOf(const fs::path& interface, const std::string& vendorId)
{
    const std::string maker = SerialOs::ChipOfVendor(vendorId);
    if (IsCdcAcm(interface))
        return maker.empty() ? std::string(SerialOs::CdcAcmChip) : maker;
    return AttributeText(interface / InterfaceClassFile) == VendorSpecificClass ? maker : std::string();
}

// The adapter behind a USB interface of sysfs (its device is the directory above it), if it
// is a serial one without a tty.
std::optional<AdapterWithoutPort> AdapterWithoutTty(const fs::path& interface)
{
    const fs::path device = interface.parent_path();
    AdapterWithoutPort adapter;
    adapter.vendorId = AttributeText(device / "idVendor");
    adapter.productId = AttributeText(device / "idProduct");
    adapter.chip = SerialChipOf(interface, adapter.vendorId);
    if (adapter.chip.empty() || HasTty(interface))
        return std::nullopt;
    adapter.manufacturer = AttributeText(device / "manufacturer");
    adapter.product = AttributeText(device / "product");
    adapter.location = interface.string();
    adapter.problem = SerialOs::AdapterProblem::NoTty;
    return adapter;
}

// The USB interfaces of sysfs (1-1:1.0, not the devices, 1-1), by their real paths.
std::vector<fs::path> UsbInterfaces(const DiagnosisRoots& roots)
{
    std::vector<fs::path> interfaces;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(fs::path(roots.sys) / "bus" / "usb" / "devices", error)) {
        std::error_code unresolved;
        const fs::path interface = fs::canonical(entry.path(), unresolved);
        if (!unresolved && fs::exists(interface / InterfaceClassFile, unresolved))
            interfaces.push_back(interface);
    }
    std::sort(interfaces.begin(), interfaces.end());
    return interfaces;
}

}  // namespace

Interferer InterfererNamed(std::string_view processName)
{
    const auto known = std::find_if(KnownInterferers.begin(), KnownInterferers.end(),
                                    [&](const NamedInterferer& named) { return named.processName == processName; });
    return known != KnownInterferers.end() ? known->interferer : Interferer::None;
}

std::vector<PortHolder> HoldersFrom(const DiagnosisRoots& roots, const std::string& device)
{
    const long ownPid = getpid();
    const DeviceIdentity identity = IdentityOf(device);
    std::vector<PortHolder> holders;
    for (const long pid : ProcessIds(roots.proc)) {
        if (pid != ownPid && HasOpen(roots, pid, identity) && !IsFarEnd(roots, pid, identity))
            holders.push_back(Holder(roots, pid, false));
    }
    for (const long pid : LockFilePids(roots, device, identity)) {
        // One lock file in two directories, which often are one, or of a process seen above.
        const bool listed =
            std::any_of(holders.begin(), holders.end(), [&](const PortHolder& holder) { return holder.pid == pid; });
        if (pid != ownPid && !listed)
            holders.push_back(Holder(roots, pid, true));
    }
    return holders;
}

std::vector<PortHolder> InterferersFrom(const DiagnosisRoots& roots)
{
    std::vector<PortHolder> running;
    for (const long pid : ProcessIds(roots.proc)) {
        PortHolder holder = Holder(roots, pid, false);
        if (holder.interferer != Interferer::None)
            running.push_back(std::move(holder));
    }
    return running;
}

std::vector<AdapterWithoutPort> AdaptersWithoutPortFrom(const DiagnosisRoots& roots)
{
    const std::vector<PortHolder> interferers = InterferersFrom(roots);
    const bool brlttyRunning = std::any_of(interferers.begin(), interferers.end(), [](const PortHolder& running) {
        return running.interferer == Interferer::Brltty;
    });
    const std::vector<NamedAdapter> claimed = AdaptersBrlttyClaims(roots);
    std::vector<AdapterWithoutPort> adapters;
    for (const fs::path& interface : UsbInterfaces(roots)) {
        if (std::optional<AdapterWithoutPort> adapter = AdapterWithoutTty(interface)) {
            adapter->brlttyRunning = brlttyRunning;
            adapter->brlttyRule = IsClaimed(claimed, adapter->vendorId, adapter->productId);
            adapters.push_back(std::move(*adapter));
        }
    }
    return adapters;
}

namespace SerialOs {

std::vector<PortHolder> HoldersOf(const std::string& device)
{
    return HoldersFrom(DiagnosisRoots{}, device);
}

std::vector<PortHolder> InterferersRunning()
{
    return InterferersFrom(DiagnosisRoots{});
}

// Windows alone names its devices apart from their ports.
std::string SystemDeviceName(int)
{
    return {};
}

std::vector<AdapterWithoutPort> AdaptersWithoutPort()
{
    return AdaptersWithoutPortFrom(DiagnosisRoots{});
}

}  // namespace SerialOs
