// The serial layer on POSIX termios. Windows' total read and write timeouts become
// deadlines waited out in poll(); "without sharing" becomes flock + TIOCEXCL; the line
// settings found at open are restored at close, so probing a port leaves someone else's
// device (or a console) as it was.

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>

#include "PortTable.h"
#include "RS232.h"
#include "SerialOs.h"
#include "SerialPorts.h"

using SerialOs::LeftOut;
using SerialOs::PortAccess;

namespace {

using Clock = std::chrono::steady_clock;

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

struct OpenPortState {
    int port = 0;        // COM<port>, for the outcome of a configuration the system refuses
    std::string device;
    termios original{};
    bool originalKnown = false;
    bool exclusiveTaken = false;  // our TIOCEXCL took, so close clears it
    SerialOs::Timeouts timeouts;
    std::uint32_t baud = 0;
};

// The line settings to put back when a signal ends the program, readable from its handler:
// a slot is claimed by storing its descriptor after its settings, and freed once close has
// put the settings back.
struct SignalRestoreSlot {
    std::atomic<int> fd{-1};
    termios original{};
};
constexpr int TerminatingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr std::size_t SignalRestoreSlots = 8;  // the tool holds one port at a time; tests a few
std::array<SignalRestoreSlot, SignalRestoreSlots> signalRestoreSlots;

void ClaimSignalRestoreSlot(int fd, const termios& original)
{
    for (SignalRestoreSlot& slot : signalRestoreSlots) {
        int expected = -1;
        if (slot.fd.load() != -1)
            continue;
        slot.original = original;
        if (slot.fd.compare_exchange_strong(expected, fd))
            return;
    }
}

void FreeSignalRestoreSlot(int fd)
{
    for (SignalRestoreSlot& slot : signalRestoreSlots) {
        int expected = fd;
        slot.fd.compare_exchange_strong(expected, -1);
    }
}

// Only async-signal-safe calls: tcsetattr, sigaction, raise.
void RestoreLinesAndEnd(int signal)
{
    for (SignalRestoreSlot& slot : signalRestoreSlots) {
        const int fd = slot.fd.load();
        if (fd >= 0)
            tcsetattr(fd, TCSANOW, &slot.original);
    }
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    sigaction(signal, &defaultAction, nullptr);
    raise(signal);  // delivered with the default action as the handler returns
}

// Per open descriptor: what close restores and the timeouts the next transfer obeys.
std::mutex portsGuard;
std::map<int, OpenPortState> openPorts;

int Descriptor(SerialOs::PortHandle handle)
{
    return static_cast<int>(handle);
}

bool Known(int fd)
{
    std::lock_guard lock(portsGuard);
    return openPorts.contains(fd);
}

std::optional<OpenPortState> StateOf(int fd)
{
    std::lock_guard lock(portsGuard);
    const auto found = openPorts.find(fd);
    if (found == openPorts.end())
        return std::nullopt;
    return found->second;
}

Clock::time_point DeadlineFor(std::size_t count, std::uint32_t perByteMs, std::uint32_t constantMs)
{
    return Clock::now() + std::chrono::milliseconds(perByteMs * count + constantMs);
}

int MillisecondsLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::max<decltype(left)>(left, 0));
}

// Waits for `events` until the deadline; false on timeout, error or a vanished device.
bool WaitFor(int fd, short events, Clock::time_point deadline)
{
    for (;;) {
        const int left = MillisecondsLeft(deadline);
        if (left == 0)
            return false;
        pollfd watched{fd, events, 0};
        const int ready = poll(&watched, 1, left);
        if (ready < 0 && errno == EINTR)
            continue;
        return ready > 0 && (watched.revents & events) != 0;
    }
}

speed_t SpeedFor(std::uint32_t baud)
{
    static const std::map<std::uint32_t, speed_t> speeds = {
        {50, B50},       {75, B75},       {110, B110},     {134, B134},       {150, B150},
        {200, B200},     {300, B300},     {600, B600},     {1200, B1200},     {1800, B1800},
        {2400, B2400},   {4800, B4800},   {9600, B9600},   {19200, B19200},   {38400, B38400},
        {57600, B57600}, {115200, B115200}, {230400, B230400},
    };
    const auto found = speeds.find(baud);
    return found == speeds.end() ? B0 : found->second;
}

tcflag_t CharacterSize(std::uint8_t dataBits)
{
    switch (dataBits) {
    case 5: return CS5;
    case 6: return CS6;
    case 7: return CS7;
    default: return CS8;
    }
}

// Raw binary line: no echo, no signals, no translation, no flow control, parity neither
// checked nor marked (a parity bit may be sent, but received bytes are taken as they come).
void MakeRawLine(termios& line, const SerialOs::LineSettings& settings)
{
    line.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON |
                                            IXOFF | IXANY | INPCK);
    line.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    line.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    line.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    line.c_cflag |= CLOCAL | CREAD | CharacterSize(settings.dataBits);
    if (settings.parity != SerialOs::Parity::None)
        line.c_cflag |= PARENB;
    if (settings.parity == SerialOs::Parity::Odd)
        line.c_cflag |= PARODD;
    if (settings.twoStopBits)
        line.c_cflag |= CSTOPB;
    line.c_cc[VMIN] = 0;
    line.c_cc[VTIME] = 0;
}

// A device without modem lines (a pseudo-terminal) cannot raise DTR or RTS; that is no
// reason to refuse the port.
bool SetModemLine(int fd, int line, bool on)
{
    if (ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &line) == 0)
        return true;
    return errno == ENOTTY || errno == EINVAL;
}

// Sets up the line as asked: 0, or the errno of the step the system refused.
int SetLine(int fd, const SerialOs::LineSettings& settings)
{
    const speed_t speed = SpeedFor(settings.baud);
    if (speed == B0)
        return EINVAL;  // a rate the system has no setting for
    termios line{};
    if (tcgetattr(fd, &line) != 0)
        return errno;
    MakeRawLine(line, settings);
    if (cfsetispeed(&line, speed) != 0 || cfsetospeed(&line, speed) != 0 || tcsetattr(fd, TCSANOW, &line) != 0)
        return errno;
    if (!SetModemLine(fd, TIOCM_DTR, settings.dtrOn) || !SetModemLine(fd, TIOCM_RTS, settings.rtsOn))
        return errno;
    return 0;
}

// Waits, without spinning, until the driver has put the written bytes on the wire, so the
// reply's timeout starts after the request has left. Returns how many were still queued when
// the deadline came: those did not leave, and a line that holds them is stuck.
std::size_t WaitUntilSent(int fd, std::uint32_t baud, Clock::time_point deadline)
{
    constexpr std::int64_t MicrosecondsPerByteAtOneBaud = 11'000'000;  // 11 bits per character, generous
    // A long has 32 bits on some systems, where a few hundred queued bytes would overflow it.
    static_assert(std::numeric_limits<std::int64_t>::max() / MicrosecondsPerByteAtOneBaud >=
                  std::numeric_limits<int>::max());
    for (;;) {
        int queued = 0;
        if (baud == 0 || ioctl(fd, TIOCOUTQ, &queued) != 0 || queued <= 0)
            return 0;
        if (Clock::now() >= deadline)
            return static_cast<std::size_t>(queued);
        const auto drained =
            Clock::now() + std::chrono::microseconds(std::int64_t{queued} * MicrosecondsPerByteAtOneBaud / baud);
        std::this_thread::sleep_until(std::min(drained, deadline));
    }
}

// A tty already in exclusive mode belongs to the program that set it: only root gets this
// far with such a tty open, and the mode says all the same that the port is taken.
bool InExclusiveMode(int fd)
{
    int exclusive = 0;
    return ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
}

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

std::string FirstLineOf(const std::filesystem::path& file)
{
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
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

std::optional<NodeOwnership> OwnershipOf(const std::string& path)
{
    struct stat node {};
    if (stat(path.c_str(), &node) != 0)
        return std::nullopt;
    return NodeOwnership{node.st_mode, node.st_uid, node.st_gid};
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

std::string GroupToJoin(const NodeOwnership& node)
{
    const std::optional<gid_t> gid = GroupThatGrants(node);
    return gid ? GroupName(*gid) : std::string();
}

PortAccess AccessAfterFailedOpen(int error)
{
    switch (error) {
    case EACCES:
    case EPERM:
        return PortAccess::NoPermission;
    case EBUSY:  // the tty's exclusive mode, set by the program that has it
        return PortAccess::Held;
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return PortAccess::Missing;
    default:
        return PortAccess::Failed;
    }
}

SerialOs::OpenOutcome FailedOpen(const std::string& path, int error)
{
    SerialOs::OpenOutcome outcome{path, AccessAfterFailedOpen(error), error, {}};
    if (outcome.access == PortAccess::NoPermission) {
        if (const auto node = OwnershipOf(path))
            outcome.group = GroupToJoin(*node);
    }
    return outcome;
}

// What stat alone says of opening the node: it is there or not, and the mode lets the user
// read and write it or not.
void SetAccessOfNode(SerialOs::ListedPort& listed, const UserIdentity& user)
{
    const std::optional<NodeOwnership> node = OwnershipOf(listed.device);
    if (!node)
        listed.access = PortAccess::Missing;
    else if (!MayReadAndWrite(*node, user)) {
        listed.access = PortAccess::NoPermission;
        listed.group = GroupToJoin(*node);
    }
}

// A sysfs attribute as one line of text; control characters, which a USB device may put in
// its strings, become '?'.
std::string AttributeText(const std::filesystem::path& file)
{
    std::string text = FirstLineOf(file);
    std::replace_if(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }, '?');
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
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

SerialOs::DeviceDescription DescriptionOf(const DeviceRoots& roots, const std::string& name)
{
    SerialOs::DeviceDescription description;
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
    SetAccessOfNode(listed, user);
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

PortHandle OpenDevice(int port)
{
    const std::string path = DevicePathForPort(port);
    if (path.empty()) {
        RememberOpen(port, {});
        return InvalidHandle;
    }
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        RememberOpen(port, FailedOpen(path, errno));
        return InvalidHandle;
    }
    // The exclusive lock comes before any change to the line: a port that another program
    // holds is left exactly as it is. flock holds even against root, TIOCEXCL keeps later
    // opens of the tty out.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        close(fd);
        RememberOpen(port, {path, error == EWOULDBLOCK ? PortAccess::Held : PortAccess::Failed, error, {}});
        return InvalidHandle;
    }
    if (InExclusiveMode(fd)) {
        close(fd);
        RememberOpen(port, {path, PortAccess::Held, EBUSY, {}});
        return InvalidHandle;
    }
    RememberOpen(port, {path, PortAccess::Usable, 0, {}});
    OpenPortState state;
    state.port = port;
    state.device = path;
    state.exclusiveTaken = ioctl(fd, TIOCEXCL) == 0;
    state.originalKnown = tcgetattr(fd, &state.original) == 0;
    if (state.originalKnown)
        ClaimSignalRestoreSlot(fd, state.original);
    // A newly opened port starts with empty queues, whatever arrived while it was closed.
    tcflush(fd, TCIOFLUSH);
    std::lock_guard lock(portsGuard);
    openPorts[fd] = state;
    return fd;
}

bool ConfigureLine(PortHandle handle, const LineSettings& settings)
{
    const int fd = Descriptor(handle);
    const auto state = StateOf(fd);
    if (!state)
        return false;
    if (const int error = SetLine(fd, settings); error != 0) {
        RememberOpen(state->port, {state->device, PortAccess::NotConfigurable, error, {}});
        return false;
    }
    std::lock_guard lock(portsGuard);
    openPorts[fd].baud = settings.baud;
    return true;
}

bool SetQueueSizes(PortHandle handle, int inQueue, int outQueue)
{
    // The kernel's tty buffers are larger than any frame and cannot be sized from here.
    return Known(Descriptor(handle)) && inQueue > 0 && outQueue > 0;
}

bool SetTimeouts(PortHandle handle, const Timeouts& timeouts)
{
    std::lock_guard lock(portsGuard);
    const auto found = openPorts.find(Descriptor(handle));
    if (found == openPorts.end())
        return false;
    found->second.timeouts = timeouts;
    return true;
}

std::size_t WriteWithDeadline(PortHandle handle, std::span<const std::uint8_t> bytes)
{
    const int fd = Descriptor(handle);
    const auto state = StateOf(fd);
    if (!state)
        return 0;
    const auto deadline = DeadlineFor(bytes.size(), state->timeouts.writePerByteMs, state->timeouts.writeConstantMs);
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t written = write(fd, bytes.data() + sent, bytes.size() - sent);
        if (written > 0) {
            sent += static_cast<std::size_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && errno == EAGAIN && WaitFor(fd, POLLOUT, deadline))
            continue;
        break;
    }
    const std::size_t stuck = WaitUntilSent(fd, state->baud, deadline);
    return sent - std::min(stuck, sent);
}

std::size_t ReadWithDeadline(PortHandle handle, std::span<std::uint8_t> buffer)
{
    const int fd = Descriptor(handle);
    const auto state = StateOf(fd);
    if (!state)
        return 0;
    const auto deadline = DeadlineFor(buffer.size(), state->timeouts.readPerByteMs, state->timeouts.readConstantMs);
    std::size_t received = 0;
    // poll before every read: with VMIN = VTIME = 0 a read of an empty tty returns 0, the
    // same as a vanished one, so only a read after POLLIN tells the two apart.
    while (received < buffer.size() && WaitFor(fd, POLLIN, deadline)) {
        const ssize_t count = read(fd, buffer.data() + received, buffer.size() - received);
        if (count > 0)
            received += static_cast<std::size_t>(count);
        else if (count == 0 || (errno != EINTR && errno != EAGAIN))
            break;
    }
    return received;
}

void CloseDevice(PortHandle handle)
{
    const int fd = Descriptor(handle);
    std::optional<OpenPortState> state;
    {
        std::lock_guard lock(portsGuard);
        const auto found = openPorts.find(fd);
        if (found == openPorts.end())
            return;
        state = found->second;
        openPorts.erase(found);
    }
    // The slot stays claimed until the settings are back: a signal in between restores them
    // itself.
    if (state->originalKnown)
        tcsetattr(fd, TCSANOW, &state->original);
    FreeSignalRestoreSlot(fd);
    if (state->exclusiveTaken)
        ioctl(fd, TIOCNXCL);
    close(fd);
}

std::string SystemErrorText(int systemError)
{
    return std::system_category().message(systemError);
}

PortListing ListPorts()
{
    return ListPortsFrom(DeviceRoots{}, CurrentUser(), std::getenv(PortsVariable));
}

void SleepMs(unsigned milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// A signal the program was started to ignore (nohup, a background job) stays ignored.
void RestoreLinesOnTermination()
{
    for (const int signal : TerminatingSignals) {
        struct sigaction current {};
        if (sigaction(signal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN)
            continue;
        struct sigaction restore {};
        restore.sa_handler = RestoreLinesAndEnd;
        sigemptyset(&restore.sa_mask);
        for (const int other : TerminatingSignals)
            sigaddset(&restore.sa_mask, other);
        sigaction(signal, &restore, nullptr);
    }
}

}  // namespace SerialOs
