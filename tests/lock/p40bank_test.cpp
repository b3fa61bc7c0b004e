// The frame exchange, identification and discovery against the virtual lock, asserting on
// the frames it received.

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "ComPorts.h"
#include "CommErr.h"
#include "LockFixture.h"
#include "P40Bank.h"

namespace {

using Kind = VirtualLockFaults::Kind;
using ByteVector = std::vector<std::uint8_t>;
using namespace std::chrono_literals;
// A deadline handed to WaitForFrames, far beyond the few attempts of one ordinary exchange, so a
// slow machine does not fail the count that follows.
constexpr std::chrono::milliseconds FramesRecorded = 10s;

VirtualLockOptions LockWith(std::uint16_t version, std::uint16_t deviceWord = 0x0041)
{
    VirtualLockOptions options;
    options.state.version = version;
    options.state.deviceWord = deviceWord;
    return options;
}

// The first count requests of this command get the fault and later ones are answered normally:
// BadCrc with a count of 1 spoils one reply and lets the retry through.
VirtualLockFault FaultOn(std::uint8_t command, Kind kind, int count = 1)
{
    VirtualLockFault fault;
    fault.kind = kind;
    fault.command = command;
    fault.count = count;
    return fault;
}

// Members are destroyed in reverse order, so the tool's object goes before the virtual lock and
// the port mapping it talks through. Keep locks declared first.
class P40BankTest : public ::testing::Test {
protected:
    void ConnectOnCom3()
    {
        ASSERT_TRUE(lock.Connect(AllPorts));
        ASSERT_EQ(lock.Port, Com3);
        // Connect has already sent an identification. Forgetting it here lets a test count frames
        // from zero and expect its own request at index 0.
        virtualLock().ClearFrames();
    }
    VirtualLock& virtualLock() { return locks.At(Com3); }

    LocksOnPorts locks{{{Com3, LockWith(5)}}};
    P40Bank lock;
};

TEST_F(P40BankTest, IdentifySendsTheFixedRequestAndStoresVersionAndDeviceWord)
{
    ASSERT_TRUE(lock.Connect(AllPorts));
    EXPECT_EQ(lock.Port, Com3);
    EXPECT_EQ(lock.Version, 5);
    EXPECT_EQ(lock.DeviceWord, 0x0041);
    const auto frames = virtualLock().Frames();
    ASSERT_EQ(frames.size(), 1u);
    // The first two bytes give the length of the whole frame, high byte first: 00 05 for these
    // five bytes. The third is the command, and there is no payload.
    EXPECT_EQ(frames[0].bytes, (ByteVector{0x00, 0x05, 0x4D, 0xB2, 0xA5}));
}

TEST_F(P40BankTest, IdentifyOnAClosedObjectSendsNothing)
{
    EXPECT_FALSE(lock.Identify());
    EXPECT_TRUE(virtualLock().Frames().empty());
}

// One row per way a reply can go wrong: how many requests the lock sees and whether the
// exchange still succeeds within its three attempts.
struct ExchangeCase {
    const char* name;
    Kind kind;
    // Requests that get the fault, counted from the first; 0 leaves the replies as the lock makes
    // them.
    int faults;
    // A row that recovers needs one request more than it has faults; a row that fails uses up all
    // three attempts.
    int requests;
    bool succeeds;
    std::uint8_t flags = 0x01;  // the first data byte of the settings reply
    AttemptFailure failure = AttemptFailure::Damaged;  // what each attempt of a failed read met
};

// GoogleTest finds this overload through the argument's type and prints the row's name instead of
// its raw bytes.
void PrintTo(const ExchangeCase& row, std::ostream* out)
{
    *out << row.name;
}

// P40BankTest already derives from testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class TransactFaultTest : public P40BankTest, public ::testing::WithParamInterface<ExchangeCase> {};

TEST_P(TransactFaultTest, ReadSettingsRetriesByTheRules)
{
    ConnectOnCom3();
    const ExchangeCase& row = GetParam();
    // Start from the lock's current state and replace only the settings and cards, so the identity
    // that Connect has just read stays as it was.
    VirtualLockState state = virtualLock().State();
    state.settings = {row.flags, 0x1E, 0x06, 0x0C, 0x02, 0xFF, 0xFF, 0xFF};
    state.card1.fill(0x11);
    state.card2.fill(0x22);
    virtualLock().SetState(state);
    virtualLock().AddFault(FaultOn(CmdReadSettings, row.kind, row.faults));

    LockSettings settings{};
    // A marker that no row's flags byte uses: if a failed read wrote anything into the first
    // setting, the check for 0xEE below would show it.
    settings.fill(0xEE);
    CardRecord card1{};
    CardRecord card2{};
    if (row.succeeds) {
        lock.ReadSettings(settings, card1, card2);
        EXPECT_EQ(settings, state.settings);
        EXPECT_EQ(card1, state.card1);
        EXPECT_EQ(card2, state.card2);
    } else {
        EXPECT_THROW(lock.ReadSettings(settings, card1, card2), CommErr);
        EXPECT_EQ(settings[0], 0xEE) << "a failed read leaves its outputs alone";
    }
    // A success leaves no failure behind. A failed read records the command, block 0 and one entry
    // per attempt; the parentheses make a vector of Attempts copies, where braces would list two
    // elements.
    const std::optional<ExchangeFailure> expected =
        row.succeeds ? std::nullopt
                     : std::optional(ExchangeFailure{CmdReadSettings, 0, std::vector(Attempts, row.failure)});
    EXPECT_EQ(lock.LastFailure, expected);
    // The lock records a request as it takes it in, which may be after the link gave up on it.
    EXPECT_TRUE(virtualLock().WaitForFrames(static_cast<std::size_t>(row.requests), FramesRecorded));
    EXPECT_EQ(virtualLock().CountFrames(CmdReadSettings), row.requests);
}

// A data request is repeated even after a NAK. Two NAKs leave the third attempt to fetch the data,
// so NakTwiceThenData succeeds with 3 requests, while a third NAK uses up the last attempt.
INSTANTIATE_TEST_SUITE_P(
    P40Bank, TransactFaultTest,
    ::testing::Values(ExchangeCase{"NakTwiceThenData", Kind::Nak, 2, 3, true},
                      ExchangeCase{"NakThrice", Kind::Nak, 3, 3, false, 0x01, AttemptFailure::Nak},
                      ExchangeCase{"BadCrcThrice", Kind::BadCrc, 3, 3, false},
                      ExchangeCase{"BadCrcOnce", Kind::BadCrc, 1, 2, true},
                      ExchangeCase{"SilenceThrice", Kind::Silence, 3, 3, false, 0x01, AttemptFailure::NoReply},
                      ExchangeCase{"LengthFour", Kind::Length4, 1, 2, true},
                      ExchangeCase{"Length133", Kind::Length133, 1, 2, true},
                      ExchangeCase{"ShortFrame", Kind::ShortFrame, 1, 2, true},
                      ExchangeCase{"Garbage", Kind::Garbage, 1, 2, true},
                      // A NAK is a one-byte reply: data that merely starts with 0x15 is data.
                      ExchangeCase{"FlagsByteLikeANak", Kind::Nak, 0, 1, true, Nak}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(P40BankTest, CommandRefusedWithNakFailsAfterOneRequest)
{
    ConnectOnCom3();
    // Only one NAK is scripted, so a second request would have been accepted. The throw and the
    // count of 1 together show that a command takes NAK as a final answer and is not repeated.
    virtualLock().AddFault(FaultOn(CmdWriteSettings, Kind::Nak));
    EXPECT_THROW(lock.WriteSettings(StandardSettings), CommErr);
    EXPECT_EQ(virtualLock().CountFrames(CmdWriteSettings), 1);
    EXPECT_EQ(lock.LastFailure, (ExchangeFailure{CmdWriteSettings, 0, {AttemptFailure::Nak}}));
}

TEST_F(P40BankTest, AFailedUpgradeBlockKeepsItsNumberAndASuccessForgetsTheFailure)
{
    ConnectOnCom3();
    VirtualLockFault nak = FaultOn(CmdUpgradeBlock, Kind::Nak);
    // The fault, the call and the expected failure all carry block 7; the commands without blocks
    // record 0 in that place.
    nak.block = 7;
    virtualLock().AddFault(nak);
    EXPECT_THROW(lock.UpgradeBlock(7, std::array<std::uint8_t, UpgradeBlockBytes>{}), CommErr);
    EXPECT_EQ(lock.LastFailure, (ExchangeFailure{CmdUpgradeBlock, 7, {AttemptFailure::Nak}}));

    // A successful exchange clears LastFailure, so it speaks for the latest exchange and not for
    // an older one.
    lock.WriteSettings(StandardSettings);
    EXPECT_FALSE(lock.LastFailure);
}

TEST_F(P40BankTest, CommandWithoutReplyIsTriedThreeTimes)
{
    ConnectOnCom3();
    // Silence is no answer, unlike a NAK, so the command is sent again until the attempts run out.
    // Three silent replies cover them all, and each leaves a NoReply entry.
    virtualLock().AddFault(FaultOn(CmdEnableCardEnrolment, Kind::Silence, 3));
    EXPECT_THROW(lock.EnableCardEnrolment(), CommErr);
    EXPECT_EQ(virtualLock().CountFrames(CmdEnableCardEnrolment), 3);
    EXPECT_EQ(lock.LastFailure, (ExchangeFailure{CmdEnableCardEnrolment, 0, std::vector(3, AttemptFailure::NoReply)}));
}

// A read reply has 28 data bytes: not the status a command asks for, so each attempt fails as
// a damaged reply does. The line carries no request id; a reply of another kind may be the
// late answer to an earlier request.
TEST_F(P40BankTest, CommandAnsweredWithDataInsteadOfAStatusFailsEveryAttempt)
{
    ConnectOnCom3();
    EXPECT_THROW(lock.Command(CmdReadSettings, {}), CommErr);
    EXPECT_EQ(virtualLock().CountFrames(CmdReadSettings), Attempts);
    ASSERT_TRUE(lock.LastFailure);
    // The frame itself arrives sound, so the attempts are recorded as WrongKind and not as
    // Damaged.
    EXPECT_EQ(lock.LastFailure->attempts, std::vector<AttemptFailure>(Attempts, AttemptFailure::WrongKind));
}

// Transact takes a reply of any length: it is the caller that knows which kind it asked for.
TEST_F(P40BankTest, TransactTakesAReplyOfAnyLength)
{
    ConnectOnCom3();
    std::array<std::uint8_t, 1> status{};
    // The result is the length of the reply, not of the buffer: 28 here, although status holds one
    // byte. A caller must compare it with the length it expects.
    EXPECT_EQ(lock.Transact(CmdReadSettings, {}, status), static_cast<int>(SettingsReplyBytes));
    EXPECT_EQ(virtualLock().CountFrames(CmdReadSettings), 1);
}

TEST_F(P40BankTest, PayloadLimits)
{
    ConnectOnCom3();
    std::array<std::uint8_t, 1> status{};
    const ByteVector largest(MaxPayload, 0x5A);
    lock.Transact(0x7E, largest, status);  // an unknown command: the lock answers NAK
    const auto frames = virtualLock().Frames();
    ASSERT_EQ(frames.size(), 1u);
    // A request without payload is five bytes long, so 527 bytes are the same five around a
    // payload of 522.
    EXPECT_EQ(frames[0].bytes.size(), 527u);
    EXPECT_TRUE(frames[0].sound);

    const ByteVector tooLarge(MaxPayload + 1, 0x5A);
    // An oversized payload is refused before anything is written. Transact reports it as 0, as no
    // reply, and Command turns the same refusal into a CommErr.
    EXPECT_EQ(lock.Transact(0x7E, tooLarge, status), 0);
    EXPECT_THROW(lock.Command(0x7E, tooLarge), CommErr);
    EXPECT_EQ(virtualLock().Frames().size(), 1u) << "nothing is sent for an oversized payload";
}

TEST_F(P40BankTest, ReplyShorterThanTheBufferLeavesZerosNotStaleBytes)
{
    ConnectOnCom3();
    std::array<std::uint8_t, SettingsReplyBytes> reply{};
    // Filled with a value that is not zero, so that bytes Transact left untouched would show. The
    // reply is a single ACK, and the rest of the buffer must come back as zeros.
    reply.fill(0xAA);
    EXPECT_EQ(lock.Transact(CmdEnableCardEnrolment, {}, reply), 1);
    EXPECT_EQ(reply[0], Ack);
    for (std::size_t at = 1; at < reply.size(); ++at)
        ASSERT_EQ(reply[at], 0) << at;
}

TEST_F(P40BankTest, StrayBytesAfterAReplyAreThrownAwayBeforeTheNextRequest)
{
    ConnectOnCom3();
    virtualLock().AddFault(FaultOn(CmdWriteSettings, Kind::ExtraBytes));
    // The write succeeds on its ACK and leaves the extra bytes on the line. Were they still there
    // for the read, they would be taken for the start of its reply and cost an attempt; the single
    // read request shows they were not.
    lock.WriteSettings(StandardSettings);
    LockSettings settings{};
    CardRecord card1{};
    CardRecord card2{};
    lock.ReadSettings(settings, card1, card2);
    EXPECT_EQ(settings, StandardSettings);
    EXPECT_EQ(virtualLock().CountFrames(CmdReadSettings), 1);
}

TEST_F(P40BankTest, IdentifyRetriesOnceOnTheSamePort)
{
    // The first reply is damaged and the second is sound, so the lock is found on the second and
    // last try that Connect gives a port.
    virtualLock().AddFault(FaultOn(CmdIdentify, Kind::BadCrc));
    ASSERT_TRUE(lock.Connect(AllPorts));
    EXPECT_EQ(lock.Port, Com3);
    EXPECT_EQ(virtualLock().CountFrames(CmdIdentify), 2);
}

struct IdentifyRejectCase {
    const char* name;
    Kind kind;
};

void PrintTo(const IdentifyRejectCase& row, std::ostream* out)
{
    *out << row.name;
}

class IdentifyRejectTest : public P40BankTest, public ::testing::WithParamInterface<IdentifyRejectCase> {};

TEST_P(IdentifyRejectTest, TwoBadRepliesMeanNoLockOnThatPort)
{
    // Two faults cover both tries on the port. With only one, the second try would find the lock.
    virtualLock().AddFault(FaultOn(CmdIdentify, GetParam().kind, 2));
    EXPECT_FALSE(lock.Connect(AllPorts));
    // Port is 0 when no port is open, so the search has closed the one it tried.
    EXPECT_EQ(lock.Port, 0);
    EXPECT_EQ(virtualLock().CountFrames(CmdIdentify), 2);
}

INSTANTIATE_TEST_SUITE_P(P40Bank, IdentifyRejectTest,
                         ::testing::Values(IdentifyRejectCase{"BadCrc", Kind::BadCrc},
                                           IdentifyRejectCase{"NineBytes", Kind::ShortFrame},
                                           IdentifyRejectCase{"Nak", Kind::Nak},
                                           IdentifyRejectCase{"Silence", Kind::Silence},
                                           IdentifyRejectCase{"LengthFour", Kind::Length4}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(P40BankIdentify, DeviceTypeBytesInTheOtherOrderAreRejected)
{
    VirtualLockOptions swapped = LockWith(5);
    // Only the type code is changed, so the reply is refused for its content and not as a damaged
    // frame. Version staying 0 shows that nothing of a refused reply is stored.
    swapped.state.typeCode = 0xE808;
    LocksOnPorts locks{{{Com3, swapped}}};
    P40Bank lock;
    EXPECT_FALSE(lock.Connect(AllPorts));
    EXPECT_EQ(lock.Version, 0);
}

TEST(P40BankConnect, LowestPortWithALockWins)
{
    // The two versions tell the locks apart. The search goes upwards and stops at the first lock,
    // so COM5 must not receive even an identification.
    LocksOnPorts locks{{{Com3, LockWith(3)}, {Com5, LockWith(5)}}};
    P40Bank lock;
    ASSERT_TRUE(lock.Connect(AllPorts));
    EXPECT_EQ(lock.Port, Com3);
    EXPECT_EQ(lock.Version, 3);
    EXPECT_EQ(locks.At(Com5).CountFrames(CmdIdentify), 0);
}

TEST(P40BankConnect, MaskSelectsThePortsTried)
{
    LocksOnPorts locks{{{Com3, LockWith(3)}, {32, LockWith(32)}}};
    P40Bank lock;
    // Bit n - 1 stands for COM n, so bit 31 selects COM32 alone. The literal is unsigned because
    // the shift reaches the top bit.
    ASSERT_TRUE(lock.Connect(1u << 31));
    EXPECT_EQ(lock.Port, 32);
    EXPECT_EQ(locks.At(Com3).CountFrames(CmdIdentify), 0);

    // With no port to try, Connect returns false and keeps the open port, whereas a search that
    // tries ports and finds no lock leaves Port at 0.
    EXPECT_FALSE(lock.Connect(0));
    EXPECT_EQ(lock.Port, 32) << "an empty mask opens and closes nothing";
}

TEST(P40BankConnect, PortHeldByAnotherProgramIsSkipped)
{
    LocksOnPorts locks{{{Com3, LockWith(3)}, {Com5, LockWith(5)}}};
    P40Bank other;
    // SelectPort opens COM3 without identifying the lock, so the count of 0 below holds for both
    // objects. The first object must stay alive during the search to keep the port taken.
    ASSERT_TRUE(other.SelectPort(Com3));
    P40Bank lock;
    ASSERT_TRUE(lock.Connect(AllPorts));
    EXPECT_EQ(lock.Port, Com5);
    EXPECT_EQ(locks.At(Com3).CountFrames(CmdIdentify), 0);
}

// Returns the output speed of the terminal at path, after setting it when change is given. Line
// settings belong to the terminal and not to a descriptor, so a change made here also reaches the
// line the tool holds open.
speed_t LineSpeed(const std::string& path, std::optional<speed_t> change = std::nullopt)
{
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios line{};
    tcgetattr(fd, &line);
    if (change) {
        cfsetospeed(&line, *change);
        tcsetattr(fd, TCSANOW, &line);
    }
    close(fd);
    return cfgetospeed(&line);
}

TEST(P40BankConnect, ScanStartsAtComOneEvenWithTheLocksPortOpen)
{
    LocksOnPorts locks{{{Com5, LockWith(5)}}};
    P40Bank lock;
    ASSERT_TRUE(lock.Connect(AllPorts));
    ASSERT_EQ(lock.Port, Com5);
    // Disturb the open line behind the tool's back: only a fresh open reconfigures it.
    LineSpeed(locks.At(Com5).Path(), B1200);

    ASSERT_TRUE(lock.Connect(AllPorts));
    EXPECT_EQ(lock.Port, Com5);
    EXPECT_EQ(LineSpeed(locks.At(Com5).Path()), B9600) << "COM5 was not closed and opened anew";
    // One identification for each Connect: the second search asks the lock again and does not rely
    // on the earlier answer.
    EXPECT_EQ(locks.At(Com5).CountFrames(CmdIdentify), 2);
}

TEST(P40BankConnect, FailedConnectKeepsTheLastIdentification)
{
    P40Bank lock;
    {
        // The lock lives only in this block, so the second Connect finds nothing. Version 7 and
        // device word 0x1234 differ from the usual test values, so the checks below can only pass
        // if the first identification was kept.
        LocksOnPorts locks{{{Com3, LockWith(7, 0x1234)}}};
        ASSERT_TRUE(lock.Connect(AllPorts));
    }
    EXPECT_FALSE(lock.Connect(AllPorts));
    EXPECT_EQ(lock.Port, 0);
    EXPECT_EQ(lock.Version, 7);
    EXPECT_EQ(lock.DeviceWord, 0x1234);
}

}  // namespace
