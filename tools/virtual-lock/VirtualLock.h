#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// A simulated lock on a pseudo-terminal. It checks every frame it receives the way the real
// lock does (length, CRC) and answers every command from its own state. Faults are scripted
// per request so tests can drive the tool's retry and flush rules; every frame received is
// recorded so tests assert on the bytes on the wire.

namespace VirtualLockFaults {
enum class Kind {
    Nak,         // status reply NAK instead of the normal reply
    Silence,     // no reply at all
    BadCrc,      // the normal reply with a damaged CRC
    Length4,     // the normal reply with its length field saying 4
    Length133,   // the normal reply with its length field saying 133
    ShortFrame,  // the normal reply without its last byte
    ExtraBytes,  // the normal reply followed by a few stray bytes
    Garbage,     // bytes that are no frame at all
    Delay,       // the normal reply after delayMs
    HangUp,      // close the pseudo-terminal, as if the cable were pulled
};
}  // namespace VirtualLockFaults

struct VirtualLockFault {
    VirtualLockFaults::Kind kind = VirtualLockFaults::Kind::Nak;
    std::optional<std::uint8_t> command;  // any command when empty
    std::optional<std::uint16_t> block;   // only UpgradeBlock frames with this number
    int skip = 0;                         // matching requests to let through first
    int count = 1;                        // matching requests that get the fault
    unsigned delayMs = 0;                 // for Delay
};

struct VirtualLockState {
    std::uint16_t typeCode = 0x08E8;
    std::uint16_t deviceWord = 0x0041;
    std::uint16_t version = 2;
    std::array<std::uint8_t, 8> settings = {0x00, 0x28, 0x3C, 0x12, 0x01, 0xFF, 0xFF, 0xFF};
    std::array<std::uint8_t, 10> card1 = {};
    std::array<std::uint8_t, 10> card2 = {};
    bool cardEnrolmentEnabled = false;
};

struct ReceivedFrame {
    std::vector<std::uint8_t> bytes;  // the whole frame as it came, length and CRC included
    bool sound = false;               // length in range and CRC 0
};

// What the lock made of an upgrade.
struct UpgradeRecord {
    bool started = false;
    std::array<std::uint8_t, 16> header = {};
    std::vector<std::uint8_t> blocks;  // the 520-byte blocks received in order, concatenated
    int blocksReceived = 0;
    bool finished = false;
    std::array<std::uint8_t, 8> completionRecord = {};
};

struct VirtualLockOptions {
    VirtualLockState state;
    bool pace9600 = false;       // deliver and send bytes at 9600-baud wire speed
    std::string symlinkPath;     // also make this symlink to the pseudo-terminal
};

class VirtualLock {
public:
    explicit VirtualLock(VirtualLockOptions options = {});
    ~VirtualLock();
    VirtualLock(const VirtualLock&) = delete;
    VirtualLock& operator=(const VirtualLock&) = delete;

    // Opens the pseudo-terminal and serves it on a thread; false when no pty could be made.
    bool Start();
    void Stop();
    // The path of the pseudo-terminal's slave side, for KASETRON_PORTS.
    std::string Path() const;

    void AddFault(const VirtualLockFault& fault);

    VirtualLockState State() const;
    void SetState(const VirtualLockState& state);
    std::vector<ReceivedFrame> Frames() const;
    // Frames received with the given command byte (sound or not).
    int CountFrames(std::uint8_t command) const;
    void ClearFrames();
    UpgradeRecord Upgrade() const;
    bool HungUp() const;

private:
    // implementation-private members go here
};
