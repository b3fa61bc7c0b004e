#pragma once

#include <cstddef>
#include <cstdint>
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

inline constexpr std::size_t SettingsReplyBytes = 28;  // settings, card 1, card 2
inline constexpr std::size_t UpgradeHeaderBytes = 16;
inline constexpr std::size_t UpgradeBlockBytes = 520;
inline constexpr std::size_t CompletionRecordBytes = 8;

// The link to the lock: frames with CRC and retries, discovery over COM1…COM32, and the
// lock's commands. Everything that fails on the line throws CommErr.
class P40Bank : public RS232 {
public:
    bool SelectPort(int port);

    int Transact(std::uint8_t command, std::span<const std::uint8_t> payload, std::span<std::uint8_t> reply);
    void Command(std::uint8_t command, std::span<const std::uint8_t> payload);

    bool Identify();
    // Tries the ports of the mask in COM order and stays on the first lock that identifies.
    // Findings then holds a verdict for every port it tried.
    bool Connect(std::uint32_t portMask);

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

private:
    bool IdentifyOnSearch(int port);
};
