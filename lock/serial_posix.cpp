// The serial layer on POSIX termios. Windows' total read and write timeouts become
// deadlines waited out in poll(); "without sharing" becomes flock + TIOCEXCL; the line
// settings found at open are restored at close, so probing a port leaves someone else's
// device (or a console) as it was. A USB adapter's driver is asked for low latency while the
// port is open, and its settings are put back at close too. A program that ends with a port
// open (a signal, exit(), an exception nobody caught) puts all of that back first, through
// ProcessExit.h. Which device is COM<n>, and what the system says of its ports, is in
// ports_posix.cpp.

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "PortTable.h"
#include "ProcessExit.h"
#include "SerialOs.h"
#include "SerialPorts.h"

using SerialOs::PortAccess;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int FreeSlot = -1;
constexpr int SlotBeingFilled = -2;

struct OpenPortState {
    termios original{};
    bool originalKnown = false;
    // The serial driver's settings at open, where the tool added the low-latency flag to them.
    std::optional<serial_struct> driverOriginal;
    bool exclusiveTaken = false;  // our TIOCEXCL took, so close clears it
    SerialOs::Timeouts timeouts;
    std::uint32_t baud = 0;
};

// The line settings to put back when the program ends with the port open (ProcessExit.h),
// readable from a signal handler: a slot is taken by marking it, filled, then published by
// storing its descriptor, and freed once close has put everything back. The driver's
// settings count once driverChanged says so, the exclusive mode once exclusiveTaken does.
struct ExitRestoreSlot {
    std::atomic<int> fd{FreeSlot};
    termios original{};
    serial_struct driverOriginal{};
    std::atomic<bool> driverChanged{false};
    std::atomic<bool> exclusiveTaken{false};
};
constexpr std::size_t ExitRestoreSlots = 8;  // the tool holds one port at a time; tests a few
std::array<ExitRestoreSlot, ExitRestoreSlots> exitRestoreSlots;

// The slot claimed, or nullptr when every slot is taken. A slot freed by another port keeps
// what that port set, so every field is set anew here.
ExitRestoreSlot* ClaimExitRestoreSlot(int fd, const termios& original)
{
    for (ExitRestoreSlot& slot : exitRestoreSlots) {
        int expected = FreeSlot;
        if (!slot.fd.compare_exchange_strong(expected, SlotBeingFilled))
            continue;
        slot.original = original;
        slot.driverChanged = false;
        slot.exclusiveTaken = false;
        slot.fd = fd;
        return &slot;
    }
    return nullptr;
}

void FreeExitRestoreSlot(int fd)
{
    for (ExitRestoreSlot& slot : exitRestoreSlots) {
        int expected = fd;
        slot.fd.compare_exchange_strong(expected, FreeSlot);
    }
}

// What close does, for every port still open as the program ends, with async-signal-safe
// calls only: tcsetattr, ioctl.
void RestoreOpenLines()
{
    for (ExitRestoreSlot& slot : exitRestoreSlots) {
        const int fd = slot.fd.load();
        if (fd < 0)
            continue;
        tcsetattr(fd, TCSANOW, &slot.original);
        if (slot.driverChanged.load())
            ioctl(fd, TIOCSSERIAL, &slot.driverOriginal);
        if (slot.exclusiveTaken.load())
            ioctl(fd, TIOCNXCL);
    }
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

// An FTDI-type USB adapter holds received bytes until its latency timer runs out, 16 ms by
// default, so every reply would come that much late; with the low-latency flag its driver
// runs the timer at 1 ms. Any user may set the flag (it is among ASYNC_USR_MASK), as long as
// the rest of the driver's settings go back exactly as read. The flag outlives the open
// file: the settings read are returned, to be put back at close, where the flag was added.
// The slot has them before the flag changes, so an exit from then on puts them back too. A
// driver without such settings (a pseudo-terminal), or one that refuses the flag, leaves the
// port as it was; one that ignores it gets its own settings back.
std::optional<serial_struct> LowerLatency(int fd, ExitRestoreSlot* slot)
{
    serial_struct original{};
    if (ioctl(fd, TIOCGSERIAL, &original) != 0 || (original.flags & ASYNC_LOW_LATENCY) != 0)
        return std::nullopt;
    if (slot != nullptr) {
        slot->driverOriginal = original;
        slot->driverChanged = true;
    }
    serial_struct lowered = original;
    lowered.flags |= ASYNC_LOW_LATENCY;
    if (ioctl(fd, TIOCSSERIAL, &lowered) == 0)
        return original;
    if (slot != nullptr)
        slot->driverChanged = false;
    return std::nullopt;
}

// A tty already in exclusive mode belongs to the program that set it: only root gets this
// far with such a tty open, and the mode says all the same that the port is taken.
bool InExclusiveMode(int fd)
{
    int exclusive = 0;
    return ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
}

// TIOCEXCL keeps later opens of the tty out, root's excepted. The slot counts the mode as
// taken before it is, so that an exit in between clears it all the same.
bool TakeExclusiveMode(int fd, ExitRestoreSlot* slot)
{
    if (slot != nullptr)
        slot->exclusiveTaken = true;
    const bool taken = ioctl(fd, TIOCEXCL) == 0;
    if (slot != nullptr)
        slot->exclusiveTaken = taken;
    return taken;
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
    SerialOs::OpenOutcome outcome{path, AccessAfterFailedOpen(error), error, {}, false};
    if (outcome.access == PortAccess::NoPermission) {
        if (const auto node = OwnershipOf(path)) {
            outcome.group = GroupToJoin(*node);
            const std::optional<gid_t> granting = GroupThatGrants(*node);
            outcome.groupNotInSession = granting && JoinedAfterLogin(*granting, CurrentUser());
        }
    }
    return outcome;
}

}  // namespace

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
    // holds is left exactly as it is. flock holds even against root.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        close(fd);
        RememberOpen(port, {path, error == EWOULDBLOCK ? PortAccess::Held : PortAccess::Failed, error, {}, false});
        return InvalidHandle;
    }
    if (InExclusiveMode(fd)) {
        close(fd);
        RememberOpen(port, {path, PortAccess::Held, EBUSY, {}, false});
        return InvalidHandle;
    }
    RememberOpen(port, {path, PortAccess::Usable, 0, {}, false});
    // Registered with the first port; it runs on the exits the program asked for at its start.
    OnProcessExit(RestoreOpenLines);
    OpenPortState state;
    state.originalKnown = tcgetattr(fd, &state.original) == 0;
    ExitRestoreSlot* const slot = state.originalKnown ? ClaimExitRestoreSlot(fd, state.original) : nullptr;
    state.exclusiveTaken = TakeExclusiveMode(fd, slot);
    if (state.originalKnown)
        state.driverOriginal = LowerLatency(fd, slot);
    // A newly opened port starts with empty queues, whatever arrived while it was closed.
    tcflush(fd, TCIOFLUSH);
    std::lock_guard lock(portsGuard);
    openPorts[fd] = state;
    return fd;
}

bool ConfigureLine(PortHandle handle, const LineSettings& settings)
{
    const int fd = Descriptor(handle);
    if (!Known(fd))
        return false;
    const speed_t speed = SpeedFor(settings.baud);
    if (speed == B0) {
        errno = EINVAL;  // a rate the system has no setting for
        return false;
    }
    termios line{};
    if (tcgetattr(fd, &line) != 0)
        return false;
    MakeRawLine(line, settings);
    if (cfsetispeed(&line, speed) != 0 || cfsetospeed(&line, speed) != 0 || tcsetattr(fd, TCSANOW, &line) != 0)
        return false;
    if (!SetModemLine(fd, TIOCM_DTR, settings.dtrOn) || !SetModemLine(fd, TIOCM_RTS, settings.rtsOn))
        return false;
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

// The descriptor never blocks (O_NONBLOCK, VMIN = VTIME = 0): the read takes what is queued
// and returns, and tcflush drops whatever did not fit.
std::size_t DiscardInput(PortHandle handle, std::span<std::uint8_t> seen)
{
    const int fd = Descriptor(handle);
    if (!Known(fd))
        return 0;
    const ssize_t count = seen.empty() ? 0 : read(fd, seen.data(), seen.size());
    tcflush(fd, TCIFLUSH);
    return count > 0 ? static_cast<std::size_t>(count) : 0;
}

std::optional<ModemLines> ReadModemLines(PortHandle handle)
{
    int lines = 0;
    if (ioctl(Descriptor(handle), TIOCMGET, &lines) != 0)
        return std::nullopt;
    return ModemLines{(lines & TIOCM_CTS) != 0, (lines & TIOCM_DSR) != 0, (lines & TIOCM_RNG) != 0,
                      (lines & TIOCM_CAR) != 0};
}

std::optional<LineErrorCounts> ReadLineErrors(PortHandle handle)
{
    serial_icounter_struct counts{};
    if (ioctl(Descriptor(handle), TIOCGICOUNT, &counts) != 0)
        return std::nullopt;
    return LineErrorCounts{static_cast<std::uint32_t>(counts.frame), static_cast<std::uint32_t>(counts.parity),
                           static_cast<std::uint32_t>(counts.overrun + counts.buf_overrun),
                           static_cast<std::uint32_t>(counts.brk)};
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
    // The slot stays claimed until everything is back: an exit in between puts it back itself.
    if (state->originalKnown)
        tcsetattr(fd, TCSANOW, &state->original);
    if (state->driverOriginal)
        ioctl(fd, TIOCSSERIAL, &*state->driverOriginal);
    if (state->exclusiveTaken)
        ioctl(fd, TIOCNXCL);
    FreeExitRestoreSlot(fd);
    close(fd);
}

int LastSystemError()
{
    return errno;
}

void SleepMs(unsigned milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace SerialOs
