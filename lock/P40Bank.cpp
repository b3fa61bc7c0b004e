#include "P40Bank.h"

#include <algorithm>
#include <array>

#include "CommErr.h"
#include "Crc16.h"
#include "SerialPorts.h"

namespace {

constexpr std::size_t LengthBytes = 2;
constexpr std::size_t CrcBytes = 2;
constexpr std::size_t CommandByte = 2;     // a request's command follows the length
constexpr std::size_t ReplyDataStart = 2;  // a reply's data follows the length

std::uint16_t LittleEndianWord(const std::uint8_t* bytes)
{
    return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

std::uint16_t BigEndianWord(const std::uint8_t* bytes)
{
    return static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
}

// Writes length, command, payload and CRC into `frame`; returns the frame's length.
std::size_t BuildRequest(std::uint8_t command, std::span<const std::uint8_t> payload, std::span<std::uint8_t> frame)
{
    const std::size_t total = payload.size() + LengthBytes + 1 + CrcBytes;
    frame[0] = static_cast<std::uint8_t>(total >> 8);
    frame[1] = static_cast<std::uint8_t>(total & 0xFF);
    frame[CommandByte] = command;
    std::copy(payload.begin(), payload.end(), frame.begin() + CommandByte + 1);
    const std::uint16_t crc = Crc16(frame.first(total - CrcBytes));
    frame[total - 2] = static_cast<std::uint8_t>(crc & 0xFF);
    frame[total - 1] = static_cast<std::uint8_t>(crc >> 8);
    return total;
}

using IdentifyRequest = std::array<std::uint8_t, CommandByte + 1 + CrcBytes>;

IdentifyRequest IdentifyRequestFrame()
{
    IdentifyRequest request{};
    BuildRequest(CmdIdentify, {}, request);
    return request;
}

bool IsNakReply(std::span<const std::uint8_t> frame, std::size_t length)
{
    return length == MinReply && frame[ReplyDataStart] == Nak;
}

}  // namespace

bool P40Bank::SelectPort(int port)
{
    // Only an open port is "already selected": port 0 on a closed object is no port at all.
    if (port == Port && Port != 0)
        return true;
    if (!OpenPort(port, LockBaud, LockLineOptions, LockFlowOptions, LockQueueBytes, LockQueueBytes))
        return false;
    // The lock needs a moment after DTR/RTS come up before it listens.
    BeforeWaiting();
    SerialOs::SleepMs(SettleDelayMs);
    return true;
}

int P40Bank::Transact(std::uint8_t command, std::span<const std::uint8_t> payload, std::span<std::uint8_t> reply)
{
    if (payload.size() > MaxPayload)
        return 0;

    // One buffer holds the request and then the reply, as on the lock's own side.
    std::array<std::uint8_t, MaxRequest> buffer{};
    const std::span<std::uint8_t> work(buffer);
    for (int attempt = 0; attempt < Attempts; ++attempt) {
        const std::size_t requestLength = BuildRequest(command, payload, work);
        WriteBytes(work.first(requestLength));

        if (ReadBytes(work.first(LengthBytes)) < static_cast<int>(LengthBytes))
            continue;
        const std::size_t length = BigEndianWord(buffer.data());
        if (length < MinReply || length > MaxReply) {
            ReadBytes(work.first(MaxReply));  // flush what the lock is still sending
            continue;
        }
        const std::size_t rest = length - LengthBytes;
        if (ReadBytes(work.subspan(LengthBytes, rest)) < static_cast<int>(rest))
            continue;
        if (Crc16(work.first(length)) != 0) {
            ReadBytes(work.first(MaxReply));
            continue;
        }
        if (IsNakReply(work, length) && reply.size() != 1)
            continue;

        // A reply shorter than the caller's buffer must not pass on what the buffer held
        // before (the request, an earlier reply): the bytes past the reply's data are zeros.
        std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(length - CrcBytes), buffer.end(), 0);
        const std::size_t copied = std::min(reply.size(), buffer.size() - ReplyDataStart);
        std::copy_n(buffer.begin() + ReplyDataStart, copied, reply.begin());
        std::fill(reply.begin() + static_cast<std::ptrdiff_t>(copied), reply.end(), 0);
        return static_cast<int>(length - FrameOverhead);
    }
    throw CommErr{};
}

void P40Bank::Command(std::uint8_t command, std::span<const std::uint8_t> payload)
{
    std::array<std::uint8_t, 1> status{};
    if (Transact(command, payload, status) != 1 || status[0] != Ack)
        throw CommErr{};
}

bool P40Bank::Identify()
{
    LastIdentifyReply.clear();
    if (Port == 0)
        return false;
    WriteBytes(IdentifyRequestFrame());

    std::array<std::uint8_t, IdentifyReplyBytes> replyFrame{};
    const int received = ReadBytes(replyFrame);
    LastIdentifyReply.assign(replyFrame.begin(), replyFrame.begin() + std::max(received, 0));
    const bool accepted = received == static_cast<int>(IdentifyReplyBytes) && replyFrame[0] == 0x00 &&
                          replyFrame[1] == IdentifyReplyBytes && LittleEndianWord(&replyFrame[2]) == DeviceTypeCode &&
                          Crc16(replyFrame) == 0;
    if (!accepted)
        return false;
    DeviceWord = LittleEndianWord(&replyFrame[4]);
    Version = LittleEndianWord(&replyFrame[6]);
    return true;
}

bool P40Bank::Connect(std::uint32_t portMask)
{
    Findings.clear();
    for (int port = FirstPort; portMask != 0; ++port, portMask >>= 1) {
        if ((portMask & 1) == 0)
            continue;
        if (!SelectPort(port)) {
            Findings.push_back(FindingOfFailedOpen(port, SerialOs::LastOpen(port)));
            continue;
        }
        if (IdentifyOnSearch(port))
            return true;
        ClosePort();
    }
    return false;
}

// What the attempts received is kept, so that a port without a lock says what it is instead.
// The driver's modem lines and error counts are read while the port is still open.
bool P40Bank::IdentifyOnSearch(int port)
{
    const std::string device = SerialOs::LastOpen(port).device;
    std::vector<std::vector<std::uint8_t>> attempts;
    for (int attempt = 0; attempt < IdentifyAttempts; ++attempt) {
        const bool identified = Identify();
        attempts.push_back(LastIdentifyReply);
        if (identified) {
            PortFinding found;
            found.port = port;
            found.device = device;
            found.verdict = Verdict::Lock;
            Findings.push_back(std::move(found));
            return true;
        }
    }
    PortFinding finding = FindingOfReplies(port, device, IdentifyRequestFrame(), attempts);
    if (finding.verdict == Verdict::Silent)
        finding.modemLines = SerialOs::ReadModemLines(Handle);
    else if (finding.verdict == Verdict::Garbage)
        finding.lineErrors = SerialOs::ReadLineErrors(Handle);
    Findings.push_back(std::move(finding));
    return false;
}

void P40Bank::ReadSettings(LockSettings& settings, CardRecord& card1, CardRecord& card2)
{
    std::array<std::uint8_t, SettingsReplyBytes> data{};
    Transact(CmdReadSettings, {}, data);
    const auto cardStart = data.begin() + settings.size();
    std::copy_n(data.begin(), settings.size(), settings.begin());
    std::copy_n(cardStart, card1.size(), card1.begin());
    std::copy_n(cardStart + static_cast<std::ptrdiff_t>(card1.size()), card2.size(), card2.begin());
}

void P40Bank::WriteSettings(const LockSettings& settings)
{
    Command(CmdWriteSettings, settings);
}

void P40Bank::EnableCardEnrolment()
{
    Command(CmdEnableCardEnrolment, {});
}

void P40Bank::UpgradeStart(std::span<const std::uint8_t, UpgradeHeaderBytes> header)
{
    Command(CmdUpgradeStart, header);
}

void P40Bank::UpgradeBlock(std::uint16_t number, std::span<const std::uint8_t, UpgradeBlockBytes> block)
{
    std::array<std::uint8_t, 2 + UpgradeBlockBytes> payload{};
    payload[0] = static_cast<std::uint8_t>(number & 0xFF);
    payload[1] = static_cast<std::uint8_t>(number >> 8);
    std::copy(block.begin(), block.end(), payload.begin() + 2);
    Command(CmdUpgradeBlock, payload);
}

void P40Bank::UpgradeFinish(std::span<const std::uint8_t, CompletionRecordBytes> record)
{
    Command(CmdUpgradeFinish, record);
}
