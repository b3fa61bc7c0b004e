// The serial layer over an in-memory line. One device at a time, like the lock link itself;
// every handle is new, so a call with a closed handle is caught even after a reopen.

#include <algorithm>
#include <deque>

#include "MemoryLine.h"
#include "RS232.h"
#include "SerialOs.h"

namespace {

struct Line {
    std::vector<std::uint8_t> bytes;
    std::deque<std::size_t> gaps;  // positions in `bytes` where the lock falls silent, ascending
    std::size_t next = 0;
    MemoryLine::Faults faults;
    int writes = 0;
    int timeoutCalls = 0;
    SerialOs::PortHandle lastHandle = 0;
    bool configured = false;
    bool timeoutsSet = false;
    MemoryLine::Log log;
};

Line line;

void Misuse(std::string what)
{
    line.log.misuse.push_back(std::move(what));
}

bool IsOpen(SerialOs::PortHandle handle, const char* call)
{
    if (line.log.openPort != 0 && handle == line.log.openHandle)
        return true;
    Misuse(std::string(call) + " on a handle that is not open");
    return false;
}

bool ReadyForTransfer(SerialOs::PortHandle handle, const char* call)
{
    if (!IsOpen(handle, call))
        return false;
    if (line.configured && line.timeoutsSet)
        return true;
    Misuse(std::string(call) + " before the line and its timeouts were set");
    return false;
}

void Record(MemoryLine::EventKind kind, std::size_t size = 0, std::vector<std::uint8_t> bytes = {})
{
    line.log.events.push_back({kind, line.log.openPort, size, std::move(bytes)});
}

}  // namespace

namespace MemoryLine {

void Reset(std::span<const std::uint8_t> script, const Faults& faults)
{
    line = Line{};
    line.faults = faults;
    for (std::size_t at = 0; at < script.size();) {
        const std::size_t burst = std::min<std::size_t>(script[at], script.size() - at - 1);
        line.bytes.insert(line.bytes.end(), script.begin() + static_cast<std::ptrdiff_t>(at + 1),
                          script.begin() + static_cast<std::ptrdiff_t>(at + 1 + burst));
        line.gaps.push_back(line.bytes.size());
        at += 1 + burst;
    }
}

const Log& Recorded()
{
    return line.log;
}

}  // namespace MemoryLine

namespace SerialOs {

PortHandle OpenDevice(int port)
{
    using MemoryLine::EventKind;
    if (port < FirstPort || port > LastPort) {
        Misuse("OpenDevice for COM" + std::to_string(port));
        return InvalidHandle;
    }
    if (line.log.openPort != 0)
        Misuse("OpenDevice for COM" + std::to_string(port) + " while COM" + std::to_string(line.log.openPort) +
               " is open");
    if (!MemoryLine::PortIn(line.faults.presentPorts, port)) {
        line.log.events.push_back({EventKind::Refused, port, 0, {}});
        return InvalidHandle;
    }
    line.log.openPort = port;
    line.log.openHandle = ++line.lastHandle;
    line.configured = false;
    line.timeoutsSet = false;
    Record(EventKind::Opened);
    return line.log.openHandle;
}

bool ConfigureLine(PortHandle handle, const LineSettings&)
{
    if (!IsOpen(handle, "ConfigureLine"))
        return false;
    line.configured = !MemoryLine::PortIn(line.faults.unconfigurablePorts, line.log.openPort);
    return line.configured;
}

bool SetQueueSizes(PortHandle handle, int inQueue, int outQueue)
{
    return IsOpen(handle, "SetQueueSizes") && inQueue > 0 && outQueue > 0;
}

bool SetTimeouts(PortHandle handle, const Timeouts&)
{
    if (!IsOpen(handle, "SetTimeouts"))
        return false;
    if (++line.timeoutCalls == line.faults.refusedTimeouts) {
        Record(MemoryLine::EventKind::TimeoutsRefused);
        return false;
    }
    line.timeoutsSet = true;
    return true;
}

std::size_t WriteWithDeadline(PortHandle handle, std::span<const std::uint8_t> bytes)
{
    if (!ReadyForTransfer(handle, "WriteWithDeadline"))
        return 0;
    ++line.writes;
    const bool cut = line.writes == line.faults.shortWrite;
    const std::span<const std::uint8_t> sent = cut ? bytes.first(bytes.size() / 2) : bytes;
    Record(MemoryLine::EventKind::Wrote, bytes.size(), {sent.begin(), sent.end()});
    return sent.size();
}

std::size_t ReadWithDeadline(PortHandle handle, std::span<std::uint8_t> buffer)
{
    if (!ReadyForTransfer(handle, "ReadWithDeadline"))
        return 0;
    const std::size_t gap = line.gaps.empty() ? line.bytes.size() : line.gaps.front();
    const std::size_t count = std::min(buffer.size(), gap - line.next);
    const auto from = line.bytes.begin() + static_cast<std::ptrdiff_t>(line.next);
    std::copy_n(from, count, buffer.begin());
    line.next += count;
    // The read that runs into the silence waits it out; a read that got all it asked for
    // leaves the silence to the next one.
    if (count < buffer.size() && !line.gaps.empty())
        line.gaps.pop_front();
    Record(MemoryLine::EventKind::Read, buffer.size(), {from, from + static_cast<std::ptrdiff_t>(count)});
    return count;
}

// The lock's bytes come only as they are read, so nothing waits to be thrown away.
std::size_t DiscardInput(PortHandle handle, std::span<std::uint8_t>)
{
    if (IsOpen(handle, "DiscardInput"))
        Record(MemoryLine::EventKind::Discarded);
    return 0;
}

void CloseDevice(PortHandle handle)
{
    if (!IsOpen(handle, "CloseDevice"))
        return;
    Record(MemoryLine::EventKind::Closed);
    line.log.openPort = 0;
    line.log.openHandle = InvalidHandle;
}

// The memory line's refusals stand for no error of a system.
// A line in memory has no modem lines and counts no errors.
std::optional<ModemLines> ReadModemLines(PortHandle)
{
    return std::nullopt;
}

std::optional<LineErrorCounts> ReadLineErrors(PortHandle)
{
    return std::nullopt;
}

int LastSystemError()
{
    return 0;
}

void SleepMs(unsigned milliseconds)
{
    Record(MemoryLine::EventKind::Slept, milliseconds);
}

}  // namespace SerialOs
