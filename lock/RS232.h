#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "LineTrace.h"
#include "SerialOs.h"

inline constexpr int FirstPort = 1;
inline constexpr int LastPort = 32;
inline constexpr std::uint32_t ByteTimeNumerator = 11000;  // ms·baud allowed per byte
inline constexpr std::uint32_t ReadConstantMs = 61;
inline constexpr std::uint32_t WriteConstantMs = 61;
// As many discarded bytes as a trace shows, two of the longest replies among them.
inline constexpr std::size_t DiscardShownBytes = 264;

// lineOptions bits
inline constexpr std::uint8_t LineDataBitsMask = 0x03;  // data bits − 5
inline constexpr std::uint8_t LineTwoStopBits = 0x04;
inline constexpr std::uint8_t LineParityOn = 0x08;
inline constexpr std::uint8_t LineParityEven = 0x10;  // only with LineParityOn
// flowOptions bits
inline constexpr int FlowDtrOn = 0x01;
inline constexpr int FlowRtsOn = 0x02;

// What lineOptions and flowOptions ask of the line: bits 0–1 data bits − 5, bit 2 two stop
// bits, bit 3 a parity bit (odd, or even with bit 4); flow bit 0 DTR on, bit 1 RTS on.
SerialOs::LineSettings LineSettingsFor(int baud, std::uint8_t lineOptions, int flowOptions);

// A serial port opened by number (COM1…COM32) with total read and write timeouts.
// The fields are plain values; the operations keep Port == 0 exactly when Handle is invalid.
class RS232 {
public:
    RS232() = default;
    ~RS232();
    RS232(const RS232&) = delete;
    RS232& operator=(const RS232&) = delete;

    bool OpenPort(int port, int baud, std::uint8_t lineOptions, int flowOptions, int inQueue, int outQueue);
    bool SetTimeouts(int extraReadMs);
    void WriteBytes(std::span<const std::uint8_t> bytes);
    int ReadBytes(std::span<std::uint8_t> buffer);
    // Throws away whatever the driver holds for reading, so that the next read gets only what
    // comes from now on; the trace shows the bytes where the system lets them be seen.
    void DiscardInput();
    void ClosePort();

    void SetTrace(LineTrace trace);
    // Runs before every step that may block (a write, a read, the settling delay after an
    // open), so that a window whose thread the line holds can answer its system meanwhile.
    void SetWaitHook(std::function<void()> hook);

    SerialOs::PortHandle Handle = SerialOs::InvalidHandle;
    std::uint16_t ByteTime = 0;
    std::uint8_t Port = 0;

protected:
    void BeforeWaiting() const;

private:
    bool Configure(int baud, std::uint8_t lineOptions, int flowOptions, int inQueue, int outQueue);

    LineTrace Trace;
    std::function<void()> WaitHook;
};
