#pragma once

// A serial layer for tests only (serial_memory.cpp, linked in place of the platform's file):
// the lock's side of the line is a script in memory, every call into the layer is logged,
// and nothing sleeps or blocks. The fuzz targets read the log to check what went over the
// line; calls the lock link must never make are collected as misuse.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace MemoryLine {

inline constexpr std::uint32_t AllPortsPresent = 0xFFFFFFFF;
inline constexpr int NoShortWrite = 0;

// Whether the bit of COM<port> is set in a port mask (bit k for COM(k+1)).
inline bool PortIn(std::uint32_t mask, int port)
{
    return ((mask >> (port - 1)) & 1) != 0;
}

struct Faults {
    std::uint32_t presentPorts = AllPortsPresent;  // bit k: COM(k+1) can be opened
    std::uint32_t unconfigurablePorts = 0;         // bit k: COM(k+1) opens but refuses its line settings
    int shortWrite = NoShortWrite;                 // the n-th write (from 1) sends only half its bytes
    int refusedTimeouts = 0;                       // the n-th SetTimeouts (from 1) is refused
};

enum class EventKind { Opened, Refused, Closed, Wrote, Read, Slept, TimeoutsRefused, Discarded };

struct Event {
    EventKind kind;
    int port = 0;          // the port asked for, or the one open at the time (0: none)
    std::size_t size = 0;  // Read: bytes asked for; Wrote: bytes offered; Slept: milliseconds
    std::vector<std::uint8_t> bytes;  // Read: bytes delivered; Wrote: bytes that left
};

struct Log {
    std::vector<Event> events;
    std::vector<std::string> misuse;
    int openPort = 0;  // the device open now, 0 for none
    std::intptr_t openHandle = -1;
};

// A new line. `script` is what the lock sends, as bursts: a length byte, then that many
// bytes (fewer where the script ends). Between two bursts the lock stays silent past any
// timeout: a read that reaches the gap returns what it has, and the next read starts with
// the next burst. A read that got all it asked for just before a gap leaves the gap to the
// next read, which then times out with nothing. When the script runs out, reads return what
// they have. A burst's bytes come only as they are read, so a discard of the input finds
// nothing to throw away.
void Reset(std::span<const std::uint8_t> script, const Faults& faults = {});
const Log& Recorded();

}  // namespace MemoryLine
