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

bool IsIdentifyReply(std::span<const std::uint8_t> reply)
{
    return reply.size() == IdentifyReplyBytes && reply[0] == 0x00 && reply[1] == IdentifyReplyBytes &&
           LittleEndianWord(&reply[2]) == DeviceTypeCode && Crc16(reply) == 0;
}

unsigned MillisecondsBetween(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to)
{
    return static_cast<unsigned>(std::chrono::round<std::chrono::milliseconds>(to - from).count());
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
    ExchangeFailure failure{command, 0, {}};
    return Exchange(command, payload, reply, std::nullopt, failure);
}

// `dataBytes`: the reply asked for has this many data bytes, and any other sound reply fails
// the attempt, as a damaged one does (a NAK to a one-byte status is the status itself).
// Without it, any length is taken. The attempts' failures go to `failure`, and to LastFailure
// when they run out.
int P40Bank::Exchange(std::uint8_t command, std::span<const std::uint8_t> payload, std::span<std::uint8_t> reply,
                      std::optional<std::size_t> dataBytes, ExchangeFailure& failure)
{
    if (payload.size() > MaxPayload)
        return 0;

    // One buffer holds the request and then the reply, as on the lock's own side.
    std::array<std::uint8_t, MaxRequest> buffer{};
    const std::span<std::uint8_t> work(buffer);
    for (int attempt = 0; attempt < Attempts; ++attempt) {
        const std::size_t requestLength = BuildRequest(command, payload, work);
        DiscardInput();
        WriteBytes(work.first(requestLength));

        std::size_t length = 0;
        if (const std::optional<AttemptFailure> failed = ReceiveFrame(work, length)) {
            failure.attempts.push_back(*failed);
            continue;
        }
        const std::size_t data = length - FrameOverhead;
        const bool nak = IsNakReply(work, length);
        const bool unwanted = dataBytes ? data != *dataBytes : nak && reply.size() != 1;
        if (unwanted) {
            failure.attempts.push_back(nak ? AttemptFailure::Nak : AttemptFailure::WrongKind);
            continue;
        }

        // A reply shorter than the caller's buffer must not pass on what the buffer held
        // before (the request, an earlier reply): the bytes past the reply's data are zeros.
        std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(length - CrcBytes), buffer.end(), 0);
        const std::size_t copied = std::min(reply.size(), buffer.size() - ReplyDataStart);
        std::copy_n(buffer.begin() + ReplyDataStart, copied, reply.begin());
        std::fill(reply.begin() + static_cast<std::ptrdiff_t>(copied), reply.end(), 0);
        LastFailure.reset();
        return static_cast<int>(data);
    }
    LastFailure = failure;
    throw CommErr{};
}

// One sound frame into `frame`, its length into `length`; or why there was none. What the lock
// may still be sending after a bad length or CRC is read out, so that it spoils nothing.
std::optional<AttemptFailure> P40Bank::ReceiveFrame(std::span<std::uint8_t> frame, std::size_t& length)
{
    if (Port == 0)
        return AttemptFailure::PortClosed;
    const int lengthRead = ReadBytes(frame.first(LengthBytes));
    if (lengthRead < static_cast<int>(LengthBytes))
        return lengthRead == 0 ? AttemptFailure::NoReply : AttemptFailure::Damaged;
    length = BigEndianWord(frame.data());
    if (length < MinReply || length > MaxReply) {
        ReadBytes(frame.first(MaxReply));
        return AttemptFailure::Damaged;
    }
    const std::size_t rest = length - LengthBytes;
    if (ReadBytes(frame.subspan(LengthBytes, rest)) < static_cast<int>(rest))
        return AttemptFailure::Damaged;
    if (Crc16(frame.first(length)) != 0) {
        ReadBytes(frame.first(MaxReply));
        return AttemptFailure::Damaged;
    }
    return std::nullopt;
}

void P40Bank::Command(std::uint8_t command, std::span<const std::uint8_t> payload)
{
    std::array<std::uint8_t, StatusReplyBytes> status{};
    ExchangeFailure failure{command, 0, {}};
    const int received = Exchange(command, payload, status, StatusReplyBytes, failure);
    if (received == static_cast<int>(StatusReplyBytes) && status[0] == Ack)
        return;
    if (received != 0)
        failure.attempts.push_back(status[0] == Nak ? AttemptFailure::Nak : AttemptFailure::OtherStatus);
    LastFailure = failure;
    throw CommErr{};
}

bool P40Bank::Identify()
{
    LastIdentifyReply.clear();
    if (Port == 0)
        return false;
    DiscardInput();
    WriteBytes(IdentifyRequestFrame());
    IdentifySentAt = Clock::now();

    std::array<std::uint8_t, IdentifyReplyBytes> replyFrame{};
    const int received = ReadBytes(replyFrame);
    LastIdentifyReply.assign(replyFrame.begin(), replyFrame.begin() + std::max(received, 0));
    if (!IsIdentifyReply(LastIdentifyReply))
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

std::optional<unsigned> P40Bank::LateIdentify(unsigned listenMs)
{
    if (Identify() || !LastIdentifyReply.empty())
        return std::nullopt;
    const Clock::time_point sent = IdentifySentAt;
    const std::vector<Clock::time_point> came = ListenForIdentifyReplies(sent, listenMs, 1);
    if (came.empty())
        return std::nullopt;
    return MillisecondsBetween(sent, came.front());
}

// What the attempts received is kept, so that a port without a lock says what it is instead.
// The driver's modem lines and error counts are read while the port is still open. A lock
// whose replies come only after the wait is no lock to use: every request would take the
// reply to the one before.
bool P40Bank::IdentifyOnSearch(int port)
{
    const std::string device = SerialOs::LastOpen(port).device;
    const std::uint16_t versionBefore = Version;
    const std::uint16_t deviceWordBefore = DeviceWord;
    SearchAttempts attempts;
    for (int attempt = 0; attempt < IdentifyAttempts; ++attempt) {
        const bool identified = Identify();
        attempts.sent.push_back(IdentifySentAt);
        attempts.replies.push_back(LastIdentifyReply);
        if (!identified)
            continue;
        const std::vector<std::uint8_t> answer = LastIdentifyReply;
        const std::optional<unsigned> lateMs = LateBehindTheAnswer(attempts);
        if (lateMs) {
            Version = versionBefore;
            DeviceWord = deviceWordBefore;
        }
        Findings.push_back(FindingOfAnswer(port, device, answer, lateMs));
        return !lateMs;
    }
    PortFinding finding = FindingOfReplies(port, device, IdentifyRequestFrame(), attempts.replies);
    if (finding.verdict == Verdict::Silent) {
        if (const std::optional<unsigned> lateMs = LateAfterSilence(attempts))
            finding = FindingOfAnswer(port, device, LastIdentifyReply, lateMs);
        else
            finding.modemLines = SerialOs::ReadModemLines(Handle);
    } else if (finding.verdict == Verdict::Garbage) {
        finding.lineErrors = SerialOs::ReadLineErrors(Handle);
    }
    Findings.push_back(std::move(finding));
    return false;
}

// An answer after a silent first attempt may be the first request's, late: the second's then
// follows it. If it does, one more request on the quiet line tells a lock that was slow once
// from one whose every reply comes late; the latter's delay, or nothing.
std::optional<unsigned> P40Bank::LateBehindTheAnswer(const SearchAttempts& attempts)
{
    if (attempts.replies.size() < 2 || !attempts.replies.front().empty())
        return std::nullopt;
    const Clock::time_point answered = Clock::now();
    if (ListenForIdentifyReplies(attempts.sent.back(), LateReplyListenMs, 1).empty())
        return std::nullopt;
    if (Identify())
        return std::nullopt;
    const Clock::time_point sent = IdentifySentAt;
    const std::vector<Clock::time_point> came = LastIdentifyReply.empty()
                                                    ? ListenForIdentifyReplies(sent, LateReplyListenMs, 1)
                                                    : std::vector<Clock::time_point>{};
    if (came.empty())
        return MillisecondsBetween(attempts.sent.front(), answered);
    return MillisecondsBetween(sent, came.front());
}

// Neither request was answered in time, yet the replies may come. When both do, the first
// answers the first request; a lone one, the second (the first reply was lost, or came in the
// moment between the two and was thrown away before the second request).
std::optional<unsigned> P40Bank::LateAfterSilence(const SearchAttempts& attempts)
{
    const std::vector<Clock::time_point> came =
        ListenForIdentifyReplies(attempts.sent.back(), LateReplyListenMs, attempts.sent.size());
    if (came.empty())
        return std::nullopt;
    return MillisecondsBetween(attempts.sent[attempts.sent.size() - came.size()], came.front());
}

// Up to `most` identify replies of a lock, read until `listenMs` after `sent`; when each came.
// A read under way finishes: the listening ends at most one identify wait late. The reply
// read last is kept in LastIdentifyReply; the identification stays as it was, and the normal
// timeouts are back afterwards.
std::vector<P40Bank::Clock::time_point> P40Bank::ListenForIdentifyReplies(Clock::time_point sent, unsigned listenMs,
                                                                          std::size_t most)
{
    std::vector<Clock::time_point> came;
    const Clock::time_point until = sent + std::chrono::milliseconds(listenMs);
    while (came.size() < most) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (!SetTimeouts(static_cast<int>(std::max<decltype(left)>(left - IdentifyWaitMs, 0))))
            break;
        std::array<std::uint8_t, IdentifyReplyBytes> reply{};
        const int received = ReadBytes(reply);
        const std::span<const std::uint8_t> bytes = std::span(reply).first(static_cast<std::size_t>(std::max(received, 0)));
        if (!IsIdentifyReply(bytes))
            break;
        came.push_back(Clock::now());
        LastIdentifyReply.assign(bytes.begin(), bytes.end());
    }
    SetTimeouts(0);
    return came;
}

void P40Bank::ReadSettings(LockSettings& settings, CardRecord& card1, CardRecord& card2)
{
    std::array<std::uint8_t, SettingsReplyBytes> data{};
    ExchangeFailure failure{CmdReadSettings, 0, {}};
    Exchange(CmdReadSettings, {}, data, SettingsReplyBytes, failure);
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
    try {
        Command(CmdUpgradeBlock, payload);
    } catch (const CommErr&) {
        LastFailure->block = number;
        throw;
    }
}

void P40Bank::UpgradeFinish(std::span<const std::uint8_t, CompletionRecordBytes> record)
{
    Command(CmdUpgradeFinish, record);
}
