/*
 * Runs the operations of P40Bank against a memory line whose replies come from the fuzzer's input,
 * and throws BrokenInvariant when the result differs from the rules. A target takes its parameters
 * from the first input bytes and hands the rest to Session as the script of the line. It then
 * calls the operation, lets a LogWalk follow the recorded events by the rules, and compares return
 * value, exceptions, buffers and port with what the walk expects. The line and its log are shared
 * state that a new Session resets, so only one session can be in use at a time.
 */
#include "FuzzTargets.h"

#include <algorithm>
#include <array>
#include <functional>
#include <utility>

#include "CommErr.h"
#include "P40Bank.h"
#include "RecordTexts.h"
#include "Texts.h"

namespace {

constexpr std::size_t MaxReplyBuffer = 600;      // beyond the work buffer, to test the copy's bound
constexpr std::uint8_t UntouchedByte = 0xA5;     // what a reply buffer holds before the call
constexpr std::uint16_t VersionBefore = 0x0102;  // the last identification before a scan
constexpr std::uint16_t DeviceWordBefore = 0x0304;
// Two attempts, and a third where the second's answer may have been late.
constexpr int IdentifyRequestsPerPort = 3;
// Both offsets count from the start of the whole reply frame, not of its data. Each names the low
// byte of a word: 02 00 at 6 and 7 is version 2.
constexpr std::size_t DeviceWordOffset = 4;
constexpr std::size_t VersionOffset = 6;
// Has to match the cases of the switch in CommandCallFrom, whose default takes the last remainder,
// 5.
constexpr int CommandOperations = 6;

// Deals out the fuzzer's input from the front. It only views the bytes, so the input must outlive
// it.
class InputReader {
public:
    explicit InputReader(std::span<const std::uint8_t> input) : rest(input) {}

    std::uint8_t Byte()
    {
        // An exhausted input goes on as zeros, so an input of any length, even an empty one, gives
        // a complete set of parameters.
        if (rest.empty())
            return 0;
        const std::uint8_t byte = rest.front();
        rest = rest.subspan(1);
        return byte;
    }
    std::uint16_t Word()
    {
        // The high byte is read in a statement of its own because the operands of | have no fixed
        // order of evaluation. The bytes 12 34 give 0x1234.
        const std::uint8_t high = Byte();
        return static_cast<std::uint16_t>((high << 8) | Byte());
    }
    std::uint32_t Long()
    {
        const std::uint32_t high = Word();
        return (high << 16) | Word();
    }
    // What no parameter has used. The targets ask for it after their last read, or parameter bytes
    // would be played as replies too.
    std::span<const std::uint8_t> Rest() const { return rest; }

private:
    std::span<const std::uint8_t> rest;
};

struct Options {
    bool portClosed = false;
    int shortWrite = MemoryLine::NoShortWrite;
};

// Bit 0 closes the port and bits 1 to 3 give the short write, 0 to 7; the upper four bits are
// ignored. 0x0B, for example, means port closed and short write 5.
Options OptionsFrom(std::uint8_t byte)
{
    return {(byte & 0x01) != 0, (byte >> 1) & 0x07};
}

MemoryLine::Faults FaultsFrom(const Options& options)
{
    MemoryLine::Faults faults;
    faults.shortWrite = options.shortWrite;
    return faults;
}

// Neighbouring bytes differ, so data that is shifted or swapped on its way shows up in a
// comparison. The values wrap at 256: seed 0xFE gives FE FF 00 01.
Bytes Pattern(std::size_t length, std::uint8_t seed)
{
    Bytes bytes(length);
    for (std::size_t at = 0; at < length; ++at)
        bytes[at] = static_cast<std::uint8_t>(seed + at);
    return bytes;
}

template <std::size_t Size>
std::array<std::uint8_t, Size> PatternArray(std::uint8_t seed)
{
    std::array<std::uint8_t, Size> bytes{};
    const Bytes pattern = Pattern(Size, seed);
    std::copy(pattern.begin(), pattern.end(), bytes.begin());
    return bytes;
}

// Catches CommErr alone. Any other exception leaves the target and ends the run, since no
// operation is expected to throw one.
bool ThrowsCommErr(const std::function<void()>& operation)
{
    try {
        operation();
    } catch (const CommErr&) {
        return true;
    }
    return false;
}

// A lock link on a new memory line, with every byte it traces kept for comparison.
class Session {
public:
    Session(std::span<const std::uint8_t> script, const MemoryLine::Faults& faults)
    {
        // The line is reset before the trace is set, so that the log and the trace both begin
        // empty and can be compared in full at the end.
        MemoryLine::Reset(script, faults);
        lock.SetTrace([this](LineDirection direction, std::span<const std::uint8_t> bytes) {
            traced.emplace_back(direction, Bytes(bytes.begin(), bytes.end()));
        });
    }
    // The trace callback holds this, so a copy would go on writing into the first session's list.
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Opens `port` (none for 0) as the state the operation starts from; the walk starts here.
    LogWalk Start(int port)
    {
        if (port != 0)
            lock.SelectPort(port);
        // Taken after SelectPort, so that the events of opening the starting port belong neither
        // to the walk nor to the count of requests.
        from = MemoryLine::Recorded().events.size();
        return LogWalk(from, lock.Port);
    }

    // The operation left the line as the rules have it and the link in a sound state.
    void Finish(const LogWalk& walk, int requestsPerPort) const
    {
        // Comes first: events left over here mean that the operation did more on the line than the
        // rules allow, and the checks below build on a finished walk.
        walk.RequireEnd();
        RequireSerialLayerUsedRightly();
        Require(walk.OpenPort() == lock.Port, "the port ends open or closed as the rules leave it");
        RequireRequestsAtMost(requestsPerPort);
        RequireTraceMatchesLine();
    }

private:
    void RequireSerialLayerUsedRightly() const
    {
        const auto& log = MemoryLine::Recorded();
        if (!log.misuse.empty())
            throw BrokenInvariant("serial layer misused: " + log.misuse.front());
        Require((lock.Port == 0) == (lock.Handle == SerialOs::InvalidHandle), "Port is 0 exactly when Handle is invalid");
        Require(lock.Port == log.openPort, "Port is the device the serial layer holds open");
        Require(lock.Port == 0 || lock.Handle == log.openHandle, "Handle is the one the serial layer gave out");
    }

    void RequireRequestsAtMost(int limit) const
    {
        // Indexed by the port number itself, hence one element more than LastPort.
        std::array<int, LastPort + 1> requests{};
        const auto& events = MemoryLine::Recorded().events;
        for (auto event = events.begin() + static_cast<std::ptrdiff_t>(from); event != events.end(); ++event) {
            // Counted before the comparison, so a limit of 0 already fails at the first write.
            if (event->kind == MemoryLine::EventKind::Wrote)
                Require(++requests[static_cast<std::size_t>(event->port)] <= limit, "too many requests on one port");
        }
    }

    // Compares bytes, direction and order over the whole session, including what happened before
    // Start.
    void RequireTraceMatchesLine() const
    {
        std::vector<std::pair<LineDirection, Bytes>> onLine;
        for (const auto& event : MemoryLine::Recorded().events) {
            // Reads that brought nothing are left out, as the trace does not report them.
            if (event.kind == MemoryLine::EventKind::Wrote)
                onLine.emplace_back(LineDirection::Sent, event.bytes);
            else if (event.kind == MemoryLine::EventKind::Read && !event.bytes.empty())
                onLine.emplace_back(LineDirection::Received, event.bytes);
        }
        Require(traced == onLine, "the trace shows exactly the bytes that went over the line");
    }

    // Declared before the lock, so it outlives the lock's trace.
    std::vector<std::pair<LineDirection, Bytes>> traced;
    std::size_t from = 0;

public:
    P40Bank lock;
};

int StartingPort(const Options& options)
{
    return options.portClosed ? 0 : FirstPort;
}

// True for an empty span as well, so a reply buffer of length 0 passes.
bool AllAre(std::span<const std::uint8_t> bytes, std::uint8_t before)
{
    return std::all_of(bytes.begin(), bytes.end(), [before](std::uint8_t byte) { return byte == before; });
}

// Both conditions count: a longer reply with the same byte in third place is not an
// acknowledgement.
bool IsAck(const Bytes& frame)
{
    return frame.size() == MinReply && frame[2] == Ack;
}

// One command as the caller sends it, with the request it must put on the wire.
struct CommandCall {
    std::uint8_t code = 0;
    Bytes payload;
    // Holds its own copies of the arguments, because it is called after CommandCallFrom has
    // returned.
    std::function<void(P40Bank&)> run;
};

// Builds the expected payload here, apart from the code under test, so that the two can disagree.
// code matters only to case 0; word is a length in case 0 and a block number in case 4.
CommandCall CommandCallFrom(std::uint8_t operation, std::uint8_t code, std::uint16_t word, std::uint8_t seed)
{
    switch (operation % CommandOperations) {
    case 0: {
        // The remainder runs from 0 to MaxPayload + 1, so exactly one length, 523, is too long.
        const Bytes payload = Pattern(word % (MaxPayload + 2), seed);
        return {code, payload, [code, payload](P40Bank& lock) { lock.Command(code, payload); }};
    }
    case 1: {
        const auto settings = PatternArray<std::tuple_size_v<LockSettings>>(seed);
        return {CmdWriteSettings, Bytes(settings.begin(), settings.end()),
                [settings](P40Bank& lock) { lock.WriteSettings(settings); }};
    }
    case 2: return {CmdEnableCardEnrolment, {}, [](P40Bank& lock) { lock.EnableCardEnrolment(); }};
    case 3: {
        const auto header = PatternArray<UpgradeHeaderBytes>(seed);
        return {CmdUpgradeStart, Bytes(header.begin(), header.end()),
                [header](P40Bank& lock) { lock.UpgradeStart(header); }};
    }
    case 4: {
        const auto block = PatternArray<UpgradeBlockBytes>(seed);
        // The block number goes ahead of the block, low byte first: 0x0102 is sent as 02 01.
        Bytes payload{static_cast<std::uint8_t>(word & 0xFF), static_cast<std::uint8_t>(word >> 8)};
        payload.insert(payload.end(), block.begin(), block.end());
        return {CmdUpgradeBlock, payload, [word, block](P40Bank& lock) { lock.UpgradeBlock(word, block); }};
    }
    default: {
        const auto record = PatternArray<CompletionRecordBytes>(seed);
        return {CmdUpgradeFinish, Bytes(record.begin(), record.end()),
                [record](P40Bank& lock) { lock.UpgradeFinish(record); }};
    }
    }
}

// A second way to make the digits, so that CardToHex is not checked against itself: 0x3F gives 3
// and 15, so "3F".
std::string ReferenceHex(std::span<const std::uint8_t> bytes)
{
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string text;
    for (const std::uint8_t byte : bytes) {
        text += Digits[byte / 16];
        text += Digits[byte % 16];
    }
    return text;
}

// The records read from the lock reach the window's fields and come back unchanged where the
// window can show them.
void RequireShownAsRead(const LockSettings& settings, const CardRecord& card1, const CardRecord& card2)
{
    const SettingsForm form = FormFromSettings(settings);
    // Both sides are booleans, so != demands that n is empty exactly when the number is not
    // accepted.
    Require(form.n.empty() != MachinesAccepted(settings[NByte]), "N is shown exactly when the window accepts it");
    const LockSettings written = SettingsFromForm(form);
    // A number the window does not accept leaves the field empty, and an empty field is written as
    // 0, so the lock's value does not come back in that case.
    const bool machinesKept = written[NByte] == (form.n.empty() ? 0 : settings[NByte]);
    // Only these two flags survive the way through the form; other bits that the lock reported are
    // written as 0.
    Require(written[FlagsByte] == (settings[FlagsByte] & (FlagDoorSensorOpen | FlagPresenceNc)) &&
                written[T1Byte] == settings[T1Byte] && written[T2Byte] == settings[T2Byte] &&
                written[T3Byte] == settings[T3Byte] && machinesKept,
            "the settings shown go back to the lock as read");
    Require(CardToHex(card1) == ReferenceHex(card1) && CardToHex(card2) == ReferenceHex(card2),
            "the cards are shown as 20 hexadecimal digits");
    Require(T1Readout(settings[T1Byte]).starts_with("= ") && LockoutReadout(settings[T2Byte]).starts_with("= ") &&
                LockoutReadout(settings[T3Byte]).starts_with("= "),
            "the read-outs are made");
}

}  // namespace

Outcome FuzzTransact(std::span<const std::uint8_t> input)
{
    InputReader in(input);
    const std::uint8_t command = in.Byte();
    const Options options = OptionsFrom(in.Byte());
    // Gives 0 to 523, one byte beyond the longest payload, to reach the refusal below.
    const std::size_t payloadLength = in.Word() % (MaxPayload + 2);
    const std::size_t replyLength = in.Word() % (MaxReplyBuffer + 1);
    const Bytes payload = Pattern(payloadLength, in.Byte());

    Session session(in.Rest(), FaultsFrom(options));
    LogWalk walk = session.Start(StartingPort(options));
    Bytes reply(replyLength, UntouchedByte);
    int result = 0;
    // The operation runs to its end first; the walk then goes through the log it left. result
    // keeps its 0 if Transact throws, so the checks look at failed as well.
    const bool failed = ThrowsCommErr([&] { result = session.lock.Transact(command, payload, reply); });
    // Too long a payload is not a CommErr in Transact, unlike in the commands built on it: it
    // returns 0, and the limit of 0 requests shows that nothing was sent.
    if (payloadLength > MaxPayload) {
        session.Finish(walk, 0);
        Require(!failed && result == 0, "a payload above 522 bytes gives 0 and sends nothing");
        return Outcome::Refused;
    }
    const auto accepted = walk.Exchange(RequestFrame(command, payload), replyLength);
    session.Finish(walk, Attempts);
    if (!accepted) {
        Require(failed, "three failed attempts throw CommErr");
        // The buffer was filled with UntouchedByte beforehand, so even a rejected reply copied in
        // part would show.
        Require(AllAre(reply, UntouchedByte), "a failed Transact leaves the reply buffer alone");
        return Outcome::CommErr;
    }
    Require(!failed, "an acceptable reply is taken");
    // The result counts the data of the whole reply and does not depend on the length of the
    // caller's buffer.
    Require(result == static_cast<int>(accepted->size() - FrameOverhead), "the result is the reply's data length");
    Require(result > 0 && result <= static_cast<int>(MaxReply - FrameOverhead), "the result is 1 to 128");
    Require(reply == ReplyData(*accepted, replyLength), "the reply buffer holds the reply's data, then zeros");
    return Outcome::Done;
}

Outcome FuzzCommand(std::span<const std::uint8_t> input)
{
    InputReader in(input);
    const std::uint8_t operation = in.Byte();
    const Options options = OptionsFrom(in.Byte());
    const std::uint8_t code = in.Byte();
    const std::uint16_t word = in.Word();
    const CommandCall call = CommandCallFrom(operation, code, word, in.Byte());

    Session session(in.Rest(), FaultsFrom(options));
    LogWalk walk = session.Start(StartingPort(options));
    const bool failed = ThrowsCommErr([&] { call.run(session.lock); });
    // Only the free command of case 0 gets here. Without a request there is no exchange for the
    // walk to follow, so it has to be finished at once.
    if (call.payload.size() > MaxPayload) {
        session.Finish(walk, 0);
        Require(failed, "a command with a payload above 522 bytes fails without a request");
        return Outcome::CommErr;
    }
    const auto accepted = walk.Exchange(RequestFrame(call.code, call.payload), 1, StatusReplyBytes);
    session.Finish(walk, Attempts);
    // A well-formed reply that is no acknowledgement ends the exchange but still makes the command
    // fail.
    const bool acknowledged = accepted && IsAck(*accepted);
    Require(failed != acknowledged, "a command succeeds exactly when the lock acknowledged it");
    return acknowledged ? Outcome::Done : Outcome::CommErr;
}

Outcome FuzzIdentify(std::span<const std::uint8_t> input)
{
    InputReader in(input);
    const Options options = OptionsFrom(in.Byte());
    // One to four rounds: the byte 7 gives 7 % 4 + 1 = 4.
    const int identifications = in.Byte() % 4 + 1;
    const std::uint16_t version = in.Word();
    const std::uint16_t deviceWord = in.Word();

    Session session(in.Rest(), FaultsFrom(options));
    P40Bank& lock = session.lock;
    lock.Version = version;
    lock.DeviceWord = deviceWord;
    LogWalk walk = session.Start(StartingPort(options));
    bool identified = false;
    for (int identification = 0; identification < identifications; ++identification) {
        // Read anew in each round, so a refused reply has to keep what an earlier round accepted
        // and not the values from the start.
        const std::uint16_t versionBefore = lock.Version;
        const std::uint16_t deviceWordBefore = lock.DeviceWord;
        const bool accepted = lock.Identify();
        // The walk keeps step with the lock, taking up the events of one Identify before the next
        // one adds its own.
        const auto reply = walk.Identify();
        Require(accepted == reply.has_value(), "Identify accepts exactly a well-formed reply of the lock");
        const std::uint16_t expectedVersion = reply ? LittleEndianAt(*reply, VersionOffset) : versionBefore;
        const std::uint16_t expectedDeviceWord = reply ? LittleEndianAt(*reply, DeviceWordOffset) : deviceWordBefore;
        Require(lock.Version == expectedVersion && lock.DeviceWord == expectedDeviceWord,
                "Version and DeviceWord change only with an accepted reply, and then to its values");
        identified = identified || accepted;
    }
    // One request for each call is the limit: Identify does not repeat a request by itself.
    session.Finish(walk, identifications);
    return identified ? Outcome::Done : Outcome::Refused;
}

Outcome FuzzConnect(std::span<const std::uint8_t> input)
{
    InputReader in(input);
    const Options options = OptionsFrom(in.Byte());
    const std::uint8_t portBefore = in.Byte();
    const std::uint32_t portMask = in.Long();
    // The same faults go to the line and later to the walk, which needs to know which ports exist
    // and can be configured to tell where the scan must end.
    MemoryLine::Faults faults = FaultsFrom(options);
    faults.presentPorts = in.Long();
    faults.unconfigurablePorts = in.Long();

    Session session(in.Rest(), faults);
    P40Bank& lock = session.lock;
    // Known values, so that a failed scan can be shown to have kept them.
    lock.Version = VersionBefore;
    lock.DeviceWord = DeviceWordBefore;
    // A byte outside COM1 to COM32 means that no port is open before the scan.
    LogWalk walk = session.Start(portBefore >= FirstPort && portBefore <= LastPort ? portBefore : 0);
    // Taken from the link itself after Start, because portBefore may name no port at all.
    const int openBefore = lock.Port;
    const bool found = lock.Connect(portMask);
    const auto expected = walk.Connect(portMask, faults);
    session.Finish(walk, IdentifyRequestsPerPort);
    Require(found == expected.has_value(), "Connect finds the lock exactly where the rules do");
    if (!found) {
        Require(lock.Version == VersionBefore && lock.DeviceWord == DeviceWordBefore,
                "a failed Connect keeps the last identification");
        // With a mask of 0 no port is tried and the open one stays open; any other mask that finds
        // no lock ends with the port closed.
        Require(lock.Port == (portMask == 0 ? openBefore : 0),
                "a failed Connect leaves no port open, and a mask of 0 changes nothing");
        return Outcome::Refused;
    }
    Require(lock.Port >= FirstPort && lock.Port <= LastPort && lock.Port == expected->port,
            "Connect leaves the lock's port open, COM1 to COM32");
    Require(MemoryLine::PortIn(portMask, lock.Port), "the lock's port is one of the mask");
    Require(lock.Version == LittleEndianAt(expected->reply, VersionOffset) &&
                lock.DeviceWord == LittleEndianAt(expected->reply, DeviceWordOffset),
            "Version and DeviceWord come from the reply that identified the lock");
    Require(VersionText(lock.Version) == "3." + std::to_string(lock.Version), "the version is shown as 3.%d");
    return Outcome::Done;
}

Outcome FuzzReadSettings(std::span<const std::uint8_t> input)
{
    InputReader in(input);
    const Options options = OptionsFrom(in.Byte());
    const std::uint8_t before = in.Byte();

    Session session(in.Rest(), FaultsFrom(options));
    LogWalk walk = session.Start(StartingPort(options));
    LockSettings settings;
    CardRecord card1;
    CardRecord card2;
    // The fill comes from the input, so that over many runs no fixed value can hide a record that
    // was changed by a failed read.
    settings.fill(before);
    card1.fill(before);
    card2.fill(before);
    const bool failed = ThrowsCommErr([&] { session.lock.ReadSettings(settings, card1, card2); });
    const auto accepted = walk.Exchange(RequestFrame(CmdReadSettings, {}), SettingsReplyBytes, SettingsReplyBytes);
    session.Finish(walk, Attempts);
    if (!accepted) {
        Require(failed, "three failed attempts throw CommErr");
        Require(AllAre(settings, before) && AllAre(card1, before) && AllAre(card2, before),
                "a failed read leaves the records alone");
        return Outcome::CommErr;
    }
    Require(!failed, "an acceptable reply is taken");
    const Bytes data = ReplyData(*accepted, SettingsReplyBytes);
    // The 28 bytes are 8 of settings, then 10 for each card: card 1 starts at 8 and card 2 at 18.
    const auto cardStart = data.begin() + static_cast<std::ptrdiff_t>(settings.size());
    Require(std::equal(settings.begin(), settings.end(), data.begin()) &&
                std::equal(card1.begin(), card1.end(), cardStart) &&
                std::equal(card2.begin(), card2.end(), cardStart + static_cast<std::ptrdiff_t>(card1.size())),
            "settings, card 1 and card 2 are the reply's 28 data bytes in order");
    // Comes after the comparison with the reply, so a failure in it points to the forms and texts
    // and not to the transfer.
    RequireShownAsRead(settings, card1, card2);
    return Outcome::Done;
}

// Gives a pointer into the FuzzTargets table, or null for an unknown name, which the caller has to
// check. The name must match in full, and the first match is taken.
const FuzzTarget* FindFuzzTarget(std::string_view name)
{
    const auto found = std::find_if(std::begin(FuzzTargets), std::end(FuzzTargets),
                                    [name](const FuzzTarget& target) { return target.name == name; });
    return found == std::end(FuzzTargets) ? nullptr : found;
}
