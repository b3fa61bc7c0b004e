// The upgrade against a virtual lock on a pseudo-terminal: what goes on the wire, in which
// order, what the observer sees, and the timeouts in force during and after.

#include "Upgrade.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CommErr.h"
#include "LockFixture.h"
#include "VirtualLock.h"

namespace {

using VirtualLockFaults::Kind;

constexpr std::uint16_t OlderVersion = 1;
constexpr std::uint16_t ShippedVersion = 2;
constexpr int ShippedBlocks = 14;
constexpr std::size_t HeaderFrameBytes = 21;
constexpr std::size_t BlockFrameBytes = 527;
constexpr std::size_t FinishFrameBytes = 13;
// Longer than a normal reply may take (65 ms for the length bytes), well inside the
// upgrade's (1065 ms).
constexpr unsigned SlowReplyMs = 500;

struct RecordingObserver : UpgradeObserver {
    void UpgradeBegins(int blockCount) override { events.push_back("begin " + std::to_string(blockCount)); }
    void UpgradeBlock(int block) override { events.push_back("block " + std::to_string(block)); }
    void UpgradeEnds() override { events.push_back("end"); }
    std::vector<std::string> events;
};

std::vector<std::string> EventsUpToBlock(int lastBlock)
{
    std::vector<std::string> events{"begin " + std::to_string(ShippedBlocks)};
    for (int block = 0; block <= lastBlock; ++block) {
        events.push_back("block " + std::to_string(block));
    }
    return events;
}

std::vector<std::string> CompleteEvents()
{
    std::vector<std::string> events = EventsUpToBlock(ShippedBlocks);
    events.push_back("end");
    return events;
}

VirtualLockOptions LockAt(std::uint16_t version, std::uint16_t deviceWord = 0x0041)
{
    VirtualLockOptions options;
    options.state.version = version;
    options.state.deviceWord = deviceWord;
    options.expectedImage.assign(BuiltInImage().begin(), BuiltInImage().end());
    return options;
}

std::vector<std::uint8_t> HeaderFrame()
{
    return Frame(CmdUpgradeStart, Header());
}

std::vector<std::uint8_t> BlockFrame(std::uint16_t number)
{
    std::vector<std::uint8_t> payload{static_cast<std::uint8_t>(number & 0xFF), static_cast<std::uint8_t>(number >> 8)};
    const auto block = Block(number);
    payload.insert(payload.end(), block.begin(), block.end());
    return Frame(CmdUpgradeBlock, payload);
}

std::vector<std::uint8_t> FinishFrame(std::uint16_t deviceWord)
{
    return Frame(CmdUpgradeFinish, CompletionRecordFor(deviceWord));
}

std::vector<std::vector<std::uint8_t>> WireBytes(const VirtualLock& virtualLock)
{
    std::vector<std::vector<std::uint8_t>> frames;
    for (const ReceivedFrame& frame : virtualLock.Frames()) {
        frames.push_back(frame.bytes);
    }
    return frames;
}

// Every operation finds the lock before it upgrades; the frames of that search are not the
// upgrade's.
testing::AssertionResult ConnectAndForget(P40Bank& lock, VirtualLock& virtualLock, int com)
{
    if (!lock.Connect(AllPorts) || lock.Port != com) {
        return testing::AssertionFailure() << "no lock found on COM" << com;
    }
    virtualLock.ClearFrames();
    return testing::AssertionSuccess();
}

struct LockCase {
    int com;
    std::uint16_t deviceWord;
};

std::ostream& operator<<(std::ostream& out, const LockCase& c)
{
    return out << "COM" << c.com << " device word 0x" << std::hex << c.deviceWord;
}

class UpgradeOfAnOlderLock : public testing::TestWithParam<LockCase> {};

TEST_P(UpgradeOfAnOlderLock, SendsHeaderBlocksInOrderAndTheLocksRecord)
{
    LocksOnPorts locks(GetParam().com, LockAt(OlderVersion, GetParam().deviceWord));
    VirtualLock& virtualLock = locks.At(GetParam().com);
    P40Bank lock;
    ASSERT_TRUE(ConnectAndForget(lock, virtualLock, GetParam().com));
    RecordingObserver observer;

    EXPECT_EQ(UpgradeIfNeeded(lock, observer), UpgradeOutcome::Done);

    const auto frames = WireBytes(virtualLock);
    ASSERT_GE(frames.size(), 16u);
    EXPECT_EQ(frames[0].size(), HeaderFrameBytes);
    EXPECT_EQ(Hex(frames[0]), Hex(HeaderFrame()));
    for (std::uint16_t block = 0; block < ShippedBlocks; ++block) {
        EXPECT_EQ(frames[1 + block].size(), BlockFrameBytes) << "block " << block;
        EXPECT_EQ(frames[1 + block], BlockFrame(block)) << "block " << block;
    }
    EXPECT_EQ(frames[15].size(), FinishFrameBytes);
    EXPECT_EQ(Hex(frames[15]), Hex(FinishFrame(GetParam().deviceWord)));
    for (std::size_t i = 16; i < frames.size(); ++i) {
        EXPECT_EQ(Hex(frames[i]), Hex(Frame(CmdIdentify))) << "frame " << i << " after the upgrade";
    }

    const UpgradeRecord received = virtualLock.Upgrade();
    EXPECT_TRUE(received.finished);
    EXPECT_TRUE(received.matchesImage);
    EXPECT_TRUE(received.recordMatchesDevice);
    EXPECT_EQ(virtualLock.State().version, ShippedVersion);
    EXPECT_EQ(lock.Version, ShippedVersion);
    EXPECT_EQ(lock.Port, GetParam().com);
    EXPECT_EQ(observer.events, CompleteEvents());
}

INSTANTIATE_TEST_SUITE_P(Locks, UpgradeOfAnOlderLock,
                         testing::Values(LockCase{1, 0x0041}, LockCase{3, 0x12FF}, LockCase{5, 0x0000}));

// Every lock of the model reports the same device word: after an upgrade the lock is awaited
// on the port that was upgraded, and another lock, on a port before it or after it, is never
// asked, not even when the upgraded one does not come back.
struct SecondLockCase {
    const char* name;
    int otherPort;
    bool upgradedComesBack;
};

class UpgradeBesideAnotherLock : public testing::TestWithParam<SecondLockCase> {};

TEST_P(UpgradeBesideAnotherLock, AwaitsTheLockOnlyOnTheUpgradedPort)
{
    constexpr int Upgraded = 3;
    const SecondLockCase& c = GetParam();
    LocksOnPorts locks({{c.otherPort, LockAt(ShippedVersion)}, {Upgraded, LockAt(OlderVersion)}});
    if (!c.upgradedComesBack)
        locks.At(Upgraded).AddFault(SilentAfterTheFirstIdentification());
    P40Bank lock;
    // The search found the upgraded lock first (the other port held by another program, say).
    ASSERT_TRUE(lock.Connect(1u << (Upgraded - 1)));
    RecordingObserver observer;

    const UpgradeOutcome outcome = UpgradeIfNeeded(lock, observer);

    EXPECT_TRUE(locks.At(c.otherPort).Frames().empty()) << "the other lock was asked";
    EXPECT_TRUE(locks.At(Upgraded).Upgrade().matchesImage);
    if (c.upgradedComesBack) {
        EXPECT_EQ(outcome, UpgradeOutcome::Done);
        EXPECT_EQ(lock.Port, Upgraded);
        EXPECT_EQ(lock.Version, ShippedVersion);
    } else {
        EXPECT_EQ(outcome, UpgradeOutcome::NotBack);
        EXPECT_EQ(lock.Port, 0);
        EXPECT_EQ(lock.Version, OlderVersion) << "the version shown stays the one from before";
    }
}

INSTANTIATE_TEST_SUITE_P(Ports, UpgradeBesideAnotherLock,
                         testing::Values(SecondLockCase{"Before", 1, true}, SecondLockCase{"After", 5, true},
                                         SecondLockCase{"BeforeUpgradedSilent", 1, false},
                                         SecondLockCase{"AfterUpgradedSilent", 5, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A lock that answers on the upgraded port with another device word is not the one upgraded
// (the cable moved to another model while the lock restarted).
TEST(UpgradeThenAnotherModel, IsNotTakenForTheUpgradedLock)
{
    constexpr int Upgraded = 2;
    constexpr std::uint16_t OtherModel = 0x0042;
    VirtualLockOptions options = LockAt(OlderVersion);
    VirtualLock* answering = nullptr;
    options.onUpgradeFinished = [&answering](const UpgradeRecord&) {
        VirtualLockState state = answering->State();
        state.deviceWord = OtherModel;
        answering->SetState(state);
    };
    LocksOnPorts locks(Upgraded, options);
    answering = &locks.At(Upgraded);
    P40Bank lock;
    ASSERT_TRUE(lock.Connect(AllPorts));
    RecordingObserver observer;

    EXPECT_EQ(UpgradeIfNeeded(lock, observer), UpgradeOutcome::NotBack);
    EXPECT_EQ(lock.Port, 0);
    EXPECT_EQ(lock.DeviceWord, 0x0041);
    EXPECT_EQ(lock.Version, OlderVersion);
}

class UpgradeOfAnUpToDateLock : public testing::TestWithParam<std::uint16_t> {};

TEST_P(UpgradeOfAnUpToDateLock, SendsAndShowsNothing)
{
    LocksOnPorts locks(2, LockAt(GetParam()));
    P40Bank lock;
    ASSERT_TRUE(ConnectAndForget(lock, locks.At(2), 2));
    RecordingObserver observer;

    EXPECT_EQ(UpgradeIfNeeded(lock, observer), UpgradeOutcome::NotNeeded);

    EXPECT_TRUE(locks.At(2).Frames().empty());
    EXPECT_TRUE(observer.events.empty());
    EXPECT_EQ(lock.Port, 2);
    EXPECT_EQ(lock.Version, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Versions, UpgradeOfAnUpToDateLock, testing::Values(ShippedVersion, 3, 0xFFFF));

TEST(UpgradeWithABrokenImage, IsRefusedBeforeAnythingIsSent)
{
    std::vector<std::uint8_t> image(BuiltInImage().begin(), BuiltInImage().end());
    image.pop_back();
    LocksOnPorts locks(1, LockAt(OlderVersion));
    P40Bank lock;
    ASSERT_TRUE(ConnectAndForget(lock, locks.At(1), 1));
    RecordingObserver observer;

    EXPECT_EQ(UpgradeIfNeeded(lock, observer, image), UpgradeOutcome::InvalidImage);

    EXPECT_TRUE(locks.At(1).Frames().empty());
    EXPECT_TRUE(observer.events.empty());
    EXPECT_EQ(lock.Port, 1);
    EXPECT_EQ(lock.Version, OlderVersion);
}

struct FailureCase {
    const char* name;
    Kind kind;
    int count;
    int block5Frames;  // the request for block 5 as often as the exchange tries it
};

std::ostream& operator<<(std::ostream& out, const FailureCase& c)
{
    return out << c.name;
}

class UpgradeFailingAtBlock5 : public testing::TestWithParam<FailureCase> {};

TEST_P(UpgradeFailingAtBlock5, StopsThereWithCommErr)
{
    LocksOnPorts locks(1, LockAt(OlderVersion));
    VirtualLock& virtualLock = locks.At(1);
    P40Bank lock;
    ASSERT_TRUE(ConnectAndForget(lock, virtualLock, 1));
    virtualLock.AddFault({.kind = GetParam().kind, .command = CmdUpgradeBlock, .block = 5, .count = GetParam().count});
    RecordingObserver observer;

    EXPECT_THROW(UpgradeIfNeeded(lock, observer), CommErr);

    std::vector<std::vector<std::uint8_t>> expected{HeaderFrame()};
    for (std::uint16_t block = 0; block < 5; ++block) {
        expected.push_back(BlockFrame(block));
    }
    expected.insert(expected.end(), GetParam().block5Frames, BlockFrame(5));
    EXPECT_EQ(WireBytes(virtualLock), expected);
    EXPECT_EQ(virtualLock.CountFrames(CmdUpgradeFinish), 0);
    EXPECT_FALSE(virtualLock.Upgrade().finished);
    EXPECT_EQ(virtualLock.State().version, OlderVersion);
    EXPECT_EQ(observer.events, EventsUpToBlock(5));
}

INSTANTIATE_TEST_SUITE_P(Faults, UpgradeFailingAtBlock5,
                         testing::Values(FailureCase{"Nak", Kind::Nak, 1, 1},
                                         FailureCase{"BadCrcThreeTimes", Kind::BadCrc, 3, 3},
                                         FailureCase{"HangUp", Kind::HangUp, 1, 1}),
                         [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// Nothing of an interrupted upgrade is kept: the next operation starts over at the header.
TEST(UpgradeAfterANak, StartsAgainAtTheHeader)
{
    LocksOnPorts locks(1, LockAt(OlderVersion));
    VirtualLock& virtualLock = locks.At(1);
    P40Bank lock;
    ASSERT_TRUE(ConnectAndForget(lock, virtualLock, 1));
    virtualLock.AddFault({.kind = Kind::Nak, .command = CmdUpgradeBlock, .block = 5});
    RecordingObserver failed;
    EXPECT_THROW(UpgradeIfNeeded(lock, failed), CommErr);
    lock.ClosePort();

    ASSERT_TRUE(ConnectAndForget(lock, virtualLock, 1));
    EXPECT_EQ(lock.Version, OlderVersion);
    RecordingObserver observer;
    EXPECT_EQ(UpgradeIfNeeded(lock, observer), UpgradeOutcome::Done);

    const auto frames = WireBytes(virtualLock);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames[0], HeaderFrame());
    EXPECT_EQ(virtualLock.CountFrames(CmdUpgradeBlock), ShippedBlocks);
    EXPECT_TRUE(virtualLock.Upgrade().matchesImage);
    EXPECT_EQ(lock.Version, ShippedVersion);
    EXPECT_EQ(observer.events, CompleteEvents());
}

// The timeouts are shown by their effect instead of by the clock: a reply that comes
// SlowReplyMs late is waited for during the upgrade, and given up on afterwards. On COM1 the
// final Connect keeps the port as it is, so only the upgrade itself can have restored the
// normal timeouts; on COM4 the port is opened anew.
class UpgradeTimeouts : public testing::TestWithParam<int> {};

TEST_P(UpgradeTimeouts, LongerDuringTheUpgradeAndNormalAfterwards)
{
    const int com = GetParam();
    LocksOnPorts locks(com, LockAt(OlderVersion));
    VirtualLock& virtualLock = locks.At(com);
    P40Bank lock;
    ASSERT_TRUE(ConnectAndForget(lock, virtualLock, com));
    virtualLock.AddFault({.kind = Kind::Delay, .command = CmdUpgradeBlock, .block = 5, .delayMs = SlowReplyMs});
    RecordingObserver observer;

    EXPECT_EQ(UpgradeIfNeeded(lock, observer), UpgradeOutcome::Done);
    EXPECT_EQ(virtualLock.CountFrames(CmdUpgradeBlock), ShippedBlocks) << "block 5 was sent again";
    EXPECT_TRUE(virtualLock.Upgrade().matchesImage);
    ASSERT_EQ(lock.Port, com);

    LockSettings settings{};
    CardRecord card1{};
    CardRecord card2{};
    EXPECT_NO_THROW(lock.ReadSettings(settings, card1, card2));
    virtualLock.AddFault({.kind = Kind::Delay, .command = CmdReadSettings, .count = Attempts, .delayMs = SlowReplyMs});
    EXPECT_THROW(lock.ReadSettings(settings, card1, card2), CommErr);
}

INSTANTIATE_TEST_SUITE_P(Ports, UpgradeTimeouts, testing::Values(1, 4));

// Without an open port nothing is acknowledged: the header fails, and the CommErr reaches the
// caller with the indicator where it was.
TEST(UpgradeWithoutAPort, FailsAtTheHeader)
{
    const PortMapping noPorts({});
    P40Bank lock;
    lock.Version = OlderVersion;
    RecordingObserver observer;

    EXPECT_THROW(UpgradeIfNeeded(lock, observer), CommErr);

    EXPECT_EQ(observer.events, std::vector<std::string>{"begin 14"});
    EXPECT_EQ(lock.Port, 0);
}

}  // namespace
