/*
 * Replays the memory line's log against a model of the link: a LogWalk keeps an index of the next
 * event and the port it believes open, and moves past an event only when it matches. Exchange,
 * Identify and Connect decide from the logged bytes which call must come next, so the log drives
 * the retries and the early exits. A short write closes the port in the model, after which later
 * attempts expect no calls. RequireEnd belongs last, because only then does a leftover event mean
 * a call too many.
 */
#include "LineOracle.h"

#include <algorithm>

#include "Crc16.h"
#include "P40Bank.h"

namespace {

using MemoryLine::Event;
using MemoryLine::EventKind;

constexpr std::size_t LengthBytes = 2;
constexpr std::size_t CrcBytes = 2;
constexpr std::size_t DataStart = 2;
// The bit-reversed form of 0x8005, needed because ReferenceCrc shifts right and takes the lowest
// bit first.
constexpr std::uint16_t ReflectedPolynomial = 0xA001;

const char* KindName(EventKind kind)
{
    switch (kind) {
    case EventKind::Opened: return "open";
    case EventKind::Refused: return "refused open";
    case EventKind::Closed: return "close";
    case EventKind::Wrote: return "write";
    case EventKind::Read: return "read";
    case EventKind::Slept: return "sleep";
    case EventKind::TimeoutsRefused: return "refused timeouts";
    case EventKind::Discarded: return "discard";
    }
    return "?";
}

}  // namespace

void Require(bool holds, const char* what)
{
    if (!holds)
        throw BrokenInvariant(what);
}

std::uint16_t ReferenceCrc(std::span<const std::uint8_t> bytes)
{
    std::uint16_t crc = Crc16Initial;
    for (const std::uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) != 0 ? static_cast<std::uint16_t>((crc >> 1) ^ ReflectedPolynomial)
                                 : static_cast<std::uint16_t>(crc >> 1);
    }
    return crc;
}

// Lays out length, command, payload and CRC. The length is big-endian and counts the whole frame,
// itself and the CRC included: 300 bytes start with 01 2C.
Bytes RequestFrame(std::uint8_t command, std::span<const std::uint8_t> payload)
{
    const std::size_t total = payload.size() + FrameOverhead + 1;
    Bytes frame(total);
    frame[0] = static_cast<std::uint8_t>(total >> 8);
    frame[1] = static_cast<std::uint8_t>(total & 0xFF);
    frame[DataStart] = command;
    std::copy(payload.begin(), payload.end(), frame.begin() + DataStart + 1);
    const std::uint16_t crc = ReferenceCrc(std::span(frame).first(total - CrcBytes));
    // Low byte first, unlike the length. In this order the CRC over a complete frame comes to 0,
    // which is how replies are checked.
    frame[total - 2] = static_cast<std::uint8_t>(crc & 0xFF);
    frame[total - 1] = static_cast<std::uint8_t>(crc >> 8);
    return frame;
}

// The size is tested first, so the indexing after it never runs past a short read.
bool IsIdentifyReply(std::span<const std::uint8_t> bytes)
{
    return bytes.size() == IdentifyReplyBytes && bytes[0] == 0x00 && bytes[1] == IdentifyReplyBytes &&
           LittleEndianAt(bytes, 2) == DeviceTypeCode && ReferenceCrc(bytes) == 0;
}

// Needs a frame with at least its length and CRC bytes, or the subtraction wraps. Three data bytes
// with a replyLength of 5 give those three and two zeros; with 2, the first two.
Bytes ReplyData(std::span<const std::uint8_t> frame, std::size_t replyLength)
{
    const auto data = frame.subspan(DataStart, frame.size() - DataStart - CrcBytes);
    Bytes expected(replyLength, 0);
    std::copy_n(data.begin(), std::min(replyLength, data.size()), expected.begin());
    return expected;
}

// The caller must ensure that offset + 1 is within the bytes. 34 12 gives 0x1234.
std::uint16_t LittleEndianAt(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

LogWalk::LogWalk(std::size_t from, int openPort) : next(from), openPort(openPort) {}

std::string LogWalk::Describe(const char* step) const
{
    const auto& events = MemoryLine::Recorded().events;
    std::string text = std::string(step) + ", call " + std::to_string(next) + ": ";
    if (next >= events.size())
        return text + "the log ends";
    return text + "got a " + KindName(events[next].kind) + " on COM" + std::to_string(events[next].port);
}

// The index advances only after a match, so on a failure Describe still names the offending event.
// The reference points into the log itself.
const Event& LogWalk::Expect(EventKind kind, int port, const char* step)
{
    const auto& events = MemoryLine::Recorded().events;
    if (next >= events.size() || events[next].kind != kind || events[next].port != port)
        throw BrokenInvariant(Describe(step) + ", expected a " + KindName(kind) + " on COM" + std::to_string(port));
    return events[next++];
}

const Event& LogWalk::ExpectRead(std::size_t asked, const char* step)
{
    const Event& read = Expect(EventKind::Read, openPort, step);
    // An event's size is what was asked for, its bytes are what came; a short read passes here and
    // is left to the caller.
    if (read.size != asked)
        throw BrokenInvariant(std::string(step) + ": a read of " + std::to_string(read.size) + " bytes instead of " +
                              std::to_string(asked));
    return read;
}

void LogWalk::ExpectClose(const char* step)
{
    Expect(EventKind::Closed, openPort, step);
    openPort = 0;
}

// False when the request did not leave whole; the port must then have been closed. What
// waited on the line is thrown away first, every time.
bool LogWalk::Send(std::span<const std::uint8_t> request)
{
    Expect(EventKind::Discarded, openPort, "discard the input before the request");
    const Event& write = Expect(EventKind::Wrote, openPort, "request");
    // The size must be the full frame even when the write comes out short; the bytes that did
    // leave must then be its beginning.
    Require(write.size == request.size() && std::equal(write.bytes.begin(), write.bytes.end(), request.begin()),
            "the request on the wire is not the frame of its command and payload");
    if (write.bytes.size() == request.size())
        return true;
    ExpectClose("close after a short write");
    return false;
}

std::optional<Bytes> LogWalk::Exchange(std::span<const std::uint8_t> request, std::size_t replyLength,
                                       std::optional<std::size_t> dataBytes)
{
    for (int attempt = 0; attempt < Attempts; ++attempt) {
        // A closed port sends nothing and reads nothing: the attempt fails without a call.
        if (openPort == 0 || !Send(request))
            continue;
        // A reply takes two reads, since its size is known only from the first: 00 07 means 5 more
        // bytes. A short read in either ends the attempt without a flush.
        Bytes frame = ExpectRead(LengthBytes, "length of the reply").bytes;
        if (frame.size() < LengthBytes)
            continue;
        const std::size_t length = static_cast<std::size_t>((frame[0] << 8) | frame[1]);
        // The flush must be in the log, but what it brought doesn't matter.
        if (length < MinReply || length > MaxReply) {
            ExpectRead(MaxReply, "flush after a bad length");
            continue;
        }
        const Bytes& rest = ExpectRead(length - LengthBytes, "rest of the reply").bytes;
        if (rest.size() < length - LengthBytes)
            continue;
        frame.insert(frame.end(), rest.begin(), rest.end());
        if (ReferenceCrc(frame) != 0) {
            ExpectRead(MaxReply, "flush after a bad CRC");
            continue;
        }
        const bool nak = length == MinReply && frame[DataStart] == Nak;
        // With dataBytes, only the size decides. Without it, a NAK means another attempt, unless
        // the caller wants exactly one byte, which the NAK itself can fill. The frame was read
        // whole, so no flush follows.
        if (dataBytes ? length - FrameOverhead != *dataBytes : nak && replyLength != 1)
            continue;
        return frame;
    }
    return std::nullopt;
}

std::optional<Bytes> LogWalk::Identify()
{
    // Cleared before sending, so a failed send counts as silence for Connect, while a damaged
    // reply leaves its bytes here and does not.
    identifyRead.clear();
    if (openPort == 0 || !Send(RequestFrame(CmdIdentify, {})))
        return std::nullopt;
    identifyRead = ExpectRead(IdentifyReplyBytes, "identify reply").bytes;
    if (!IsIdentifyReply(identifyRead))
        return std::nullopt;
    return identifyRead;
}

// Reads of one identify reply each, up to `most`, while each brings a whole reply.
std::size_t LogWalk::ListenForIdentifyReplies(std::size_t most)
{
    std::size_t replies = 0;
    // The count is tested before the read, so no read is expected beyond `most`. The read that
    // ends the listening is consumed too: one late reply with `most` at 3 takes two reads.
    while (openPort != 0 && replies < most && IsIdentifyReply(ExpectRead(IdentifyReplyBytes, "listen for a late reply").bytes))
        ++replies;
    return replies;
}

// After a silent first attempt, the second attempt's answer is taken only when no second
// reply follows it; otherwise one more request must be answered in time, and its answer is
// taken. Nothing when the lock answers late.
std::optional<Bytes> LogWalk::AnswerInTime(Bytes answer, bool firstSilent, int identification)
{
    // A second reply shows that the first request was answered late, so the answer in hand may
    // belong to the earlier request. The listening read is expected only after a silent first
    // attempt.
    if (identification == 0 || !firstSilent || ListenForIdentifyReplies(1) == 0)
        return answer;
    if (std::optional<Bytes> third = Identify())
        return third;
    // Silence after the third request may be another late reply, so one more read must follow; its
    // result changes nothing.
    if (identifyRead.empty())
        ListenForIdentifyReplies(1);
    return std::nullopt;
}

// Whether `port` ends open with the lock's line settings, as SelectPort must leave it.
bool LogWalk::OpenForScan(int port, const MemoryLine::Faults& faults)
{
    // A port already open is used as it stands: no open, no settling delay.
    if (port == openPort)
        return true;
    if (openPort != 0)
        ExpectClose("close the former port before opening another");
    if (!MemoryLine::PortIn(faults.presentPorts, port)) {
        Expect(EventKind::Refused, port, "open a missing port");
        return false;
    }
    Expect(EventKind::Opened, port, "open a present port");
    openPort = port;
    if (MemoryLine::PortIn(faults.unconfigurablePorts, port)) {
        ExpectClose("close a port that refused its settings");
        return false;
    }
    const Event& settle = Expect(EventKind::Slept, port, "settle after opening");
    Require(settle.size == SettleDelayMs, "the settling delay after opening is not the lock's");
    return true;
}

std::optional<LogWalk::Found> LogWalk::Connect(std::uint32_t portMask, const MemoryLine::Faults& faults)
{
    // Port and mask move together, and the loop ends once no bits remain: mask 101 in binary tries
    // FirstPort and FirstPort + 2.
    for (int port = FirstPort; portMask != 0; ++port, portMask >>= 1) {
        if ((portMask & 1) == 0 || !OpenForScan(port, faults))
            continue;
        bool firstSilent = false;
        bool answered = false;
        for (int identification = 0; identification < IdentifyAttempts && !answered; ++identification) {
            const std::optional<Bytes> reply = Identify();
            // Set by the first identification alone; later ones keep its value.
            firstSilent = identification == 0 ? identifyRead.empty() : firstSilent;
            answered = reply.has_value();
            if (!answered)
                continue;
            // When this gives nothing, `answered` is still true, so the loop ends and the port is
            // closed without further attempts.
            if (std::optional<Bytes> taken = AnswerInTime(*reply, firstSilent, identification))
                return Found{port, std::move(*taken)};
        }
        // Silence at both the first and last attempt may hide late replies to any of the requests,
        // so up to one per attempt is read off.
        if (!answered && firstSilent && identifyRead.empty())
            ListenForIdentifyReplies(IdentifyAttempts);
        // A short write may have closed the port already, and a second close would not be in the
        // log.
        if (openPort != 0)
            ExpectClose("close a port without a lock");
    }
    return std::nullopt;
}

void LogWalk::RequireEnd() const
{
    if (next != MemoryLine::Recorded().events.size())
        throw BrokenInvariant(Describe("after the operation") + ", a call the rules do not ask for");
}
