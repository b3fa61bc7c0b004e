#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "PortFindings.h"
#include "RS232.h"
#include "Records.h"

// The lock's line settings: 9600 baud, 8N1, DTR and RTS on, 264-byte driver queues.
inline constexpr int LockBaud = 9600;
inline constexpr std::uint8_t LockLineOptions = 0x03;
inline constexpr int LockFlowOptions = FlowDtrOn | FlowRtsOn;
inline constexpr int LockQueueBytes = 264;
inline constexpr unsigned SettleDelayMs = 100;

// Frames: two length bytes (big-endian), body, CRC low byte first.
inline constexpr std::size_t FrameOverhead = 4;
inline constexpr std::size_t MaxPayload = 522;
inline constexpr std::size_t MaxRequest = MaxPayload + FrameOverhead + 1;  // + command byte
inline constexpr std::size_t MinReply = 5;
inline constexpr std::size_t MaxReply = 132;
inline constexpr int Attempts = 3;
inline constexpr int IdentifyAttempts = 2;  // per port, in a search
inline constexpr std::uint8_t Ack = 0x06;
inline constexpr std::uint8_t Nak = 0x15;

inline constexpr std::uint8_t CmdIdentify = 0x4D;
inline constexpr std::uint8_t CmdReadSettings = 0x6B;
inline constexpr std::uint8_t CmdWriteSettings = 0x4B;
inline constexpr std::uint8_t CmdEnableCardEnrolment = 0x53;
inline constexpr std::uint8_t CmdUpgradeStart = 0x5A;
inline constexpr std::uint8_t CmdUpgradeBlock = 0x59;
inline constexpr std::uint8_t CmdUpgradeFinish = 0x79;

inline constexpr std::uint16_t DeviceTypeCode = 0x08E8;
inline constexpr std::size_t IdentifyReplyBytes = 10;
inline constexpr std::uint32_t AllPorts = 0xFFFFFFFF;
// How long an identify reply may take at the lock's speed: ByteTime · 10 + 61 ms.
inline constexpr unsigned IdentifyWaitMs =
    (ByteTimeNumerator / LockBaud + 1) * IdentifyReplyBytes + ReadConstantMs;
// How long after an identify request a search listens for a reply that missed the wait: the
// longest latency timer of a USB adapter (255 ms), and the frames' own time on the line.
inline constexpr unsigned LateReplyListenMs = 300;

inline constexpr std::size_t SettingsReplyBytes = 28;  // settings, card 1, card 2
inline constexpr std::size_t StatusReplyBytes = 1;     // a command's ACK or NAK
inline constexpr std::size_t UpgradeHeaderBytes = 16;
inline constexpr std::size_t UpgradeBlockBytes = 520;
inline constexpr std::size_t CompletionRecordBytes = 8;

// Why one attempt of a request failed.
enum class AttemptFailure {
    NoReply,      // nothing came in time
    Damaged,      // a frame cut short, a length out of range, a CRC that does not hold
    Nak,          // the lock refused the request
    WrongKind,    // a sound frame, but not the kind of reply asked for: the late answer to another request
    PortClosed,   // the line was gone: a write that could not finish, or a port already closed
    OtherStatus,  // a command answered with a status that is neither ACK nor NAK
};

// The request that failed, and how each of its attempts went.
struct ExchangeFailure {
    std::uint8_t command = 0;
    std::uint16_t block = 0;  // an UpgradeBlock's number
    std::vector<AttemptFailure> attempts;

    bool operator==(const ExchangeFailure&) const = default;
};

// The link to the lock: frames with CRC and retries, discovery over COM1…COM32, and the
// lock's commands. Everything that fails on the line throws CommErr.
//
// The line carries no request id, so a reply is matched to its request by time and by kind:
// before every request and every retry the input that waits is thrown away, and the lock's
// commands take only a reply of the length they ask for. The bytes sent never change for it.
class P40Bank : public RS232 {
public:
    bool SelectPort(int port);

    // Any sound reply is taken; a NAK fails the attempt unless `reply` holds one byte.
    int Transact(std::uint8_t command, std::span<const std::uint8_t> payload, std::span<std::uint8_t> reply);
    // Only a one-byte status is taken: ACK succeeds, any other ends the command at once.
    void Command(std::uint8_t command, std::span<const std::uint8_t> payload);

    bool Identify();
    // Tries the ports of the mask in COM order and stays on the first lock that identifies in
    // time. Findings then holds a verdict for every port it tried.
    bool Connect(std::uint32_t portMask);
    // One identification that, when no reply comes in time, waits until `listenMs` after the
    // request for a late one: how many ms after the request it came. Nothing when the lock
    // answered in time, or not at all. A reply to an earlier request still under way would be
    // taken for this one's: the caller lets the line go quiet first.
    std::optional<unsigned> LateIdentify(unsigned listenMs);

    void ReadSettings(LockSettings& settings, CardRecord& card1, CardRecord& card2);
    void WriteSettings(const LockSettings& settings);
    void EnableCardEnrolment();
    void UpgradeStart(std::span<const std::uint8_t, UpgradeHeaderBytes> header);
    void UpgradeBlock(std::uint16_t number, std::span<const std::uint8_t, UpgradeBlockBytes> block);
    void UpgradeFinish(std::span<const std::uint8_t, CompletionRecordBytes> record);

    std::uint16_t Version = 0;
    std::uint16_t DeviceWord = 0;
    std::vector<std::uint8_t> LastIdentifyReply;  // the bytes the last Identify received
    std::vector<PortFinding> Findings;
    // Why the last request that failed did so; cleared by every request that succeeds.
    std::optional<ExchangeFailure> LastFailure;

private:
    using Clock = std::chrono::steady_clock;

    // The identify requests a search sent to one port, when each left, and what came back.
    struct SearchAttempts {
        std::vector<Clock::time_point> sent;
        std::vector<std::vector<std::uint8_t>> replies;
    };

    int Exchange(std::uint8_t command, std::span<const std::uint8_t> payload, std::span<std::uint8_t> reply,
                 std::optional<std::size_t> dataBytes, ExchangeFailure& failure);
    std::optional<AttemptFailure> ReceiveFrame(std::span<std::uint8_t> frame, std::size_t& length);
    bool IdentifyOnSearch(int port);
    std::optional<unsigned> LateBehindTheAnswer(const SearchAttempts& attempts);
    std::optional<unsigned> LateAfterSilence(const SearchAttempts& attempts);
    std::vector<Clock::time_point> ListenForIdentifyReplies(Clock::time_point sent, unsigned listenMs,
                                                            std::size_t most);

    Clock::time_point IdentifySentAt{};
};
