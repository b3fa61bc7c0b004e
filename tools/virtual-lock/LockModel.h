#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// What the simulated lock knows and how it answers a request, apart from any line: its
// state, the upgrade it is receiving, and the faults scripted for coming requests.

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

// What ExtraBytes appends and what Garbage sends: neither starts with a length the tool
// accepts (0xA55A, 0xFF00), so a reader that takes them for a reply has to flush.
inline constexpr std::array<std::uint8_t, 3> StrayBytes = {0xA5, 0x5A, 0xA5};
inline constexpr std::array<std::uint8_t, 7> GarbageBytes = {0xFF, 0x00, 0x13, 0x37, 0xC0, 0xDE, 0x42};
}  // namespace VirtualLockFaults

// A fault is matched against each sound request. Every fault counts the requests that match
// it from the moment it was added: the first `skip` pass, the next `count` get the fault.
// When two faults are due for one request, the one added first wins and the other stays due.
// A fault that spoils the reply (all but Delay and ExtraBytes) also leaves the lock's state as
// it was, as if the request had been lost, so that the tool's retry finds the lock unchanged.
struct VirtualLockFault {
    VirtualLockFaults::Kind kind = VirtualLockFaults::Kind::Nak;
    std::optional<std::uint8_t> command = {};  // any command when empty
    std::optional<std::uint16_t> block = {};   // only UpgradeBlock frames with this number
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
    // A lock whose memory fails: a write is acknowledged but this record is stored instead.
    std::optional<std::array<std::uint8_t, 8>> storedOnWrite = {};

    friend bool operator==(const VirtualLockState&, const VirtualLockState&) = default;
};

struct ReceivedFrame {
    std::vector<std::uint8_t> bytes;  // the whole frame as it came, length and CRC included
    bool sound = false;               // length in range and CRC 0
};

// The header words the lock reads (little-endian): the version the image brings, and the
// number of blocks to expect.
inline constexpr std::size_t UpgradeHeaderVersionAt = 2;
inline constexpr std::size_t UpgradeHeaderBlockCountAt = 4;

// What the lock made of an upgrade.
struct UpgradeRecord {
    bool started = false;
    std::array<std::uint8_t, 16> header = {};
    std::vector<std::uint8_t> blocks;  // the 520-byte blocks received in order, concatenated
    int blocksReceived = 0;
    bool finished = false;
    std::array<std::uint8_t, 8> completionRecord = {};
    // Set on finishing when an expected image was given.
    bool imageChecked = false;
    bool matchesImage = false;         // header and blocks equal the image's
    bool recordMatchesDevice = false;  // the completion record is the image's one for this lock
};

// What goes back on the line for one request.
struct LockResponse {
    std::vector<std::uint8_t> bytes;  // possibly empty, possibly no frame at all
    unsigned delayMs = 0;
    bool hangUp = false;
    bool upgradeFinished = false;  // this request finished an upgrade
};

class LockModel {
public:
    LockModel(VirtualLockState initialState, std::vector<std::uint8_t> expectedImage);

    // body: the command byte and the payload of a sound request.
    LockResponse Respond(std::span<const std::uint8_t> body);
    void AddFault(const VirtualLockFault& fault);

    VirtualLockState state;
    UpgradeRecord upgrade;

private:
    std::vector<std::uint8_t> Answer(std::uint8_t command, std::span<const std::uint8_t> payload);
    std::vector<std::uint8_t> IdentifyData() const;
    std::vector<std::uint8_t> SettingsData() const;
    std::uint8_t WriteSettings(std::span<const std::uint8_t> payload);
    std::uint8_t StartUpgrade(std::span<const std::uint8_t> payload);
    std::uint8_t TakeBlock(std::span<const std::uint8_t> payload);
    std::uint8_t FinishUpgrade(std::span<const std::uint8_t> payload);
    void CompareWithImage();
    std::optional<VirtualLockFault> TakeFault(std::span<const std::uint8_t> body);

    std::vector<std::uint8_t> expectedImage_;
    std::vector<VirtualLockFault> faults_;
};
