#pragma once

// The seam between the lock link and the operating system: a handful of primitives that
// each platform provides in one file (serial_posix.cpp, serial_win32.cpp), chosen at link
// time. Nothing above this header knows which platform it runs on.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace SerialOs {

using PortHandle = std::intptr_t;
inline constexpr PortHandle InvalidHandle = -1;

enum class Parity { None, Odd, Even };

struct LineSettings {
    std::uint32_t baud = 0;
    std::uint8_t dataBits = 8;
    Parity parity = Parity::None;
    bool twoStopBits = false;
    bool dtrOn = false;
    bool rtsOn = false;
};

// Total-time limits in the manner of the Windows driver: a transfer of n bytes may take at
// most perByte * n + constant milliseconds. A read returns as soon as all n bytes are in.
struct Timeouts {
    std::uint32_t readIntervalMs = 0;
    std::uint32_t readPerByteMs = 0;
    std::uint32_t readConstantMs = 0;
    std::uint32_t writePerByteMs = 0;
    std::uint32_t writeConstantMs = 0;
};

// The modem status lines as the device reports them.
struct ModemLines {
    bool cts = false;
    bool dsr = false;
    bool ring = false;
    bool carrier = false;  // DCD

    bool operator==(const ModemLines&) const = default;
};

// Receive errors the driver has counted since the port was opened, or flagged since it was
// last asked (Windows gives flags: a count of 1 for each).
struct LineErrorCounts {
    std::uint32_t framing = 0;
    std::uint32_t parity = 0;
    std::uint32_t overrun = 0;
    std::uint32_t breaks = 0;

    bool operator==(const LineErrorCounts&) const = default;
};

// Opens COM<port> for exclusive use, or returns InvalidHandle (missing, held by another
// program, not openable).
PortHandle OpenDevice(int port);
bool ConfigureLine(PortHandle handle, const LineSettings& settings);
bool SetQueueSizes(PortHandle handle, int inQueue, int outQueue);
bool SetTimeouts(PortHandle handle, const Timeouts& timeouts);
// Both return the number of bytes transferred before the total timeout, an error or a
// vanished device ended the transfer.
std::size_t WriteWithDeadline(PortHandle handle, std::span<const std::uint8_t> bytes);
std::size_t ReadWithDeadline(PortHandle handle, std::span<std::uint8_t> buffer);
// Throws away every byte the driver has received and not yet handed over: whatever comes
// next answers what is sent next. Where the system lets them be read first (POSIX), the first
// of them, as many as fit, go to `seen`; returns how many did.
std::size_t DiscardInput(PortHandle handle, std::span<std::uint8_t> seen);
void CloseDevice(PortHandle handle);
// What the driver says, where it says it (a pseudo-terminal has neither): nothing otherwise.
std::optional<ModemLines> ReadModemLines(PortHandle handle);
std::optional<LineErrorCounts> ReadLineErrors(PortHandle handle);
// The system's error number for the call above that failed last (errno, GetLastError()).
int LastSystemError();
void SleepMs(unsigned milliseconds);

}  // namespace SerialOs
