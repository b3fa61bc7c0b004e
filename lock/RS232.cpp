/*
 * Runs one serial line over the SerialOs primitives, from open to close. OpenPort opens the device
 * and passes on to Configure, which derives the time per byte from the baud rate and builds the
 * timeouts on it. Writes and reads then run the wait hook, make the transfer and show the trace
 * what moved. Refused settings and a short write both close the port; with no port open the
 * transfers return at once, so a lost line shows as reads of 0 bytes.
 */
#include "RS232.h"

#include <algorithm>
#include <array>
#include <utility>

#include "SerialPorts.h"

namespace {

// The even bit counts only beside the parity bit: 0x08 gives odd, 0x18 even, and 0x10 alone no
// parity.
SerialOs::Parity ParityFrom(std::uint8_t lineOptions)
{
    if ((lineOptions & LineParityOn) == 0)
        return SerialOs::Parity::None;
    return (lineOptions & LineParityEven) != 0 ? SerialOs::Parity::Even : SerialOs::Parity::Odd;
}

// The port opened, so its outcome said usable; the system then refused the line's settings,
// and with no lock found the operator learns that, in the system's words.
void RememberNotConfigurable(int port)
{
    SerialOs::OpenOutcome outcome = SerialOs::LastOpen(port);
    outcome.access = SerialOs::PortAccess::NotConfigurable;
    outcome.systemError = SerialOs::LastSystemError();
    SerialOs::RememberOpen(port, std::move(outcome));
}

}  // namespace

SerialOs::LineSettings LineSettingsFor(int baud, std::uint8_t lineOptions, int flowOptions)
{
    SerialOs::LineSettings settings;
    settings.baud = static_cast<std::uint32_t>(baud);
    // With lineOptions 0x1E the low bits are 2, so 2 + 5 = 7 data bits, with even parity and two
    // stop bits.
    settings.dataBits = static_cast<std::uint8_t>((lineOptions & LineDataBitsMask) + 5);
    settings.parity = ParityFrom(lineOptions);
    settings.twoStopBits = (lineOptions & LineTwoStopBits) != 0;
    settings.dtrOn = (flowOptions & FlowDtrOn) != 0;
    settings.rtsOn = (flowOptions & FlowRtsOn) != 0;
    return settings;
}

RS232::~RS232()
{
    ClosePort();
}

bool RS232::OpenPort(int port, int baud, std::uint8_t lineOptions, int flowOptions, int inQueue, int outQueue)
{
    if (port < FirstPort || port > LastPort || baud <= 0)
        return false;
    // Another port is closed first; the same port keeps its handle and is only configured anew.
    if (Port != 0 && Port != port)
        ClosePort();
    if (Port == 0) {
        Handle = SerialOs::OpenDevice(port);
        if (Handle == SerialOs::InvalidHandle)
            return false;
        Port = static_cast<std::uint8_t>(port);
    }
    if (!Configure(baud, lineOptions, flowOptions, inQueue, outQueue)) {
        // Comes before ClosePort, as a close that failed could replace the error number read here.
        RememberNotConfigurable(port);
        ClosePort();
        return false;
    }
    return true;
}

bool RS232::Configure(int baud, std::uint8_t lineOptions, int flowOptions, int inQueue, int outQueue)
{
    // The added 1 keeps fast lines above 0: 9600 baud gives 1 + 1 = 2 ms, 115200 baud 0 + 1 = 1
    // ms. SetTimeouts below needs this value, and OpenPort has already turned away a baud of 0.
    ByteTime = static_cast<std::uint16_t>(ByteTimeNumerator / static_cast<std::uint32_t>(baud) + 1);
    return SerialOs::ConfigureLine(Handle, LineSettingsFor(baud, lineOptions, flowOptions)) &&
           SerialOs::SetQueueSizes(Handle, inQueue, outQueue) && SetTimeouts(0);
}

bool RS232::SetTimeouts(int extraReadMs)
{
    if (Port == 0)
        return false;
    SerialOs::Timeouts timeouts;
    timeouts.readIntervalMs = 0;
    timeouts.readPerByteMs = ByteTime;
    // The extra replaces that of an earlier call. Without one, 10 bytes at 9600 baud may take 2 *
    // 10 + 61 = 81 ms.
    timeouts.readConstantMs = ReadConstantMs + static_cast<std::uint32_t>(extraReadMs);
    timeouts.writePerByteMs = ByteTime;
    timeouts.writeConstantMs = WriteConstantMs;
    return SerialOs::SetTimeouts(Handle, timeouts);
}

void RS232::WriteBytes(std::span<const std::uint8_t> bytes)
{
    if (Port == 0)
        return;
    BeforeWaiting();
    const std::size_t written = SerialOs::WriteWithDeadline(Handle, bytes);
    if (Trace)
        Trace(LineDirection::Sent, bytes.first(written));
    // A short write means the line is gone or stuck: close, so the reads that follow fail
    // at once instead of each waiting out its timeout.
    if (written < bytes.size())
        ClosePort();
}

int RS232::ReadBytes(std::span<std::uint8_t> buffer)
{
    if (Port == 0)
        return 0;
    BeforeWaiting();
    const std::size_t received = SerialOs::ReadWithDeadline(Handle, buffer);
    if (Trace && received > 0)
        Trace(LineDirection::Received, buffer.first(received));
    // A short read leaves the port open, unlike a short write.
    return static_cast<int>(received);
}

void RS232::DiscardInput()
{
    if (Port == 0)
        return;
    std::array<std::uint8_t, DiscardShownBytes> seen{};
    const std::size_t count = SerialOs::DiscardInput(Handle, seen);
    if (Trace && count > 0)
        Trace(LineDirection::Discarded, std::span(seen).first(std::min(count, seen.size())));
}

void RS232::ClosePort()
{
    if (Port == 0)
        return;
    // Handle and Port are reset together, so a second close, such as the destructor's, does
    // nothing.
    SerialOs::CloseDevice(Handle);
    Handle = SerialOs::InvalidHandle;
    Port = 0;
}

void RS232::SetTrace(LineTrace trace)
{
    Trace = std::move(trace);
}

void RS232::SetWaitHook(std::function<void()> hook)
{
    WaitHook = std::move(hook);
}

void RS232::BeforeWaiting() const
{
    if (WaitHook)
        WaitHook();
}
