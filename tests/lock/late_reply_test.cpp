// Replies that come after the link stopped waiting: a reply counts only as the answer to the
// request just sent, so a late one never stands in for the next request's, whatever it asked.
// The lock's own records and the frames it received show what the link made of it.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

#include "ComPorts.h"
#include "CommErr.h"
#include "LockFixture.h"
#include "P40Bank.h"

namespace {

using namespace std::chrono_literals;
using Kind = VirtualLockFaults::Kind;

// Past the identify wait (81 ms), short of the second attempt's end: the late reply to the
// first request lands while the second waits.
constexpr unsigned IdentifyLateMs = 120;
// Past the wait for a reply's length (65 ms), short of the second attempt's end.
constexpr unsigned AckLateMs = 90;
// Past the identify wait, so that the reply lands while the next request's reply is awaited.
constexpr unsigned StaleIdentifyMs = 100;
constexpr std::chrono::milliseconds SlowAdapter = 100ms;

constexpr LockSettings Written = {0x00, 0x32, 0x3C, 0x12, 0x01, 0xFF, 0xFF, 0xFF};

VirtualLockOptions SampleLock(std::chrono::milliseconds adapterLatency = 0ms)
{
    VirtualLockOptions options;
    options.state = LockWithSampleRecords();
    options.adapterLatency = adapterLatency;
    return options;
}

VirtualLockFault DelayOn(std::uint8_t command, unsigned delayMs)
{
    VirtualLockFault fault;
    fault.kind = Kind::Delay;
    fault.command = command;
    fault.delayMs = delayMs;
    return fault;
}

struct Contents {
    LockSettings settings{};
    CardRecord card1{};
    CardRecord card2{};
};

Contents ReadFrom(P40Bank& lock)
{
    Contents read;
    lock.ReadSettings(read.settings, read.card1, read.card2);
    return read;
}

// Every settings write the lock received, as it came.
std::vector<std::vector<std::uint8_t>> WritesReceived(const VirtualLock& lock)
{
    std::vector<std::vector<std::uint8_t>> writes;
    for (const ReceivedFrame& frame : lock.Frames())
        if (frame.bytes.size() > 2 && frame.bytes[2] == CmdWriteSettings) {
            writes.push_back(frame.bytes);
        }
    return writes;
}

class LateReplies : public ::testing::Test {
protected:
    VirtualLock& virtualLock() { return locks.At(Com3); }

    void ExpectTheLockHolds(const Contents& read)
    {
        const VirtualLockState state = virtualLock().State();
        EXPECT_EQ(Hex(read.settings), Hex(state.settings));
        EXPECT_EQ(Hex(read.card1), Hex(state.card1));
        EXPECT_EQ(Hex(read.card2), Hex(state.card2));
    }

    // Only the settings written, every time the lock received them.
    void ExpectEveryWriteIs(const LockSettings& settings)
    {
        const auto writes = WritesReceived(virtualLock());
        ASSERT_FALSE(writes.empty());
        for (const auto& write : writes)
            EXPECT_EQ(Hex(write), Hex(Frame(CmdWriteSettings, settings)));
        EXPECT_EQ(Hex(virtualLock().State().settings), Hex(settings));
    }

    LocksOnPorts locks{Com3, SampleLock()};
    P40Bank lock;
};

// The first identification answered late: the second request's reply follows, and must not
// be read as the settings, nor have T1 laid over it and written back.
TEST_F(LateReplies, AnIdentifyReplyLateOnceIsNeitherReadNorWrittenAsTheSettings)
{
    virtualLock().AddFault(DelayOn(CmdIdentify, IdentifyLateMs));
    ASSERT_TRUE(lock.Connect(AllPorts));
    EXPECT_EQ(VerdictName(lock.Findings.at(Com3 - 1).verdict), VerdictName(Verdict::Lock)) << "slow once is no late lock";

    ExpectTheLockHolds(ReadFrom(lock));
    lock.WriteSettings(Written);
    ExpectEveryWriteIs(Written);
}

// The ACK of a write came after the first attempt gave up: the retry takes it, and the
// read-back that follows reads the settings, not the second ACK.
TEST_F(LateReplies, AWriteAcknowledgedLateIsReadBackAsWritten)
{
    ASSERT_TRUE(lock.Connect(AllPorts));
    virtualLock().AddFault(DelayOn(CmdWriteSettings, AckLateMs));

    lock.WriteSettings(Written);
    ExpectTheLockHolds(ReadFrom(lock));
    ExpectEveryWriteIs(Written);
}

// A reply of another kind that lands while the next request waits fails that attempt, as a
// damaged frame does; the retry gets the reply asked for.
TEST_F(LateReplies, AnIdentifyReplyLandingDuringARequestFailsThatAttemptOnly)
{
    ASSERT_TRUE(lock.Connect(AllPorts));
    virtualLock().AddFault(DelayOn(CmdIdentify, StaleIdentifyMs));
    EXPECT_FALSE(lock.Identify());

    ExpectTheLockHolds(ReadFrom(lock));
}

TEST_F(LateReplies, AnIdentifyReplyLandingDuringACommandFailsThatAttemptOnly)
{
    ASSERT_TRUE(lock.Connect(AllPorts));
    virtualLock().AddFault(DelayOn(CmdIdentify, StaleIdentifyMs));
    EXPECT_FALSE(lock.Identify());

    EXPECT_NO_THROW(lock.EnableCardEnrolment());
    EXPECT_TRUE(virtualLock().State().cardEnrolmentEnabled);
}

// Behind an adapter that holds every reply past the wait, no reply answers the request it
// follows: the search does not take the lock, says how late it answers, and nothing but
// identification reaches it. At 100 ms the first request's reply lands while the second
// waits; at 200 ms both come after the second's wait, while the search listens on.
class LateRepliesBehindASlowAdapter : public ::testing::TestWithParam<std::chrono::milliseconds> {};

TEST_P(LateRepliesBehindASlowAdapter, TheLockIsNotTakenAndGetsNothingButIdentification)
{
    const std::chrono::milliseconds latency = GetParam();
    LocksOnPorts locks{Com3, SampleLock(latency)};
    P40Bank lock;

    EXPECT_FALSE(lock.Connect(AllPorts));
    EXPECT_EQ(lock.Version, 0) << "a lock not taken leaves the identification as it was";
    const PortFinding& late = lock.Findings.at(Com3 - 1);
    EXPECT_EQ(VerdictName(late.verdict), VerdictName(Verdict::Late));
    EXPECT_GE(late.delayMs.value_or(0), static_cast<unsigned>(latency.count()));
    EXPECT_EQ(Hex(late.received), "00 0A E8 08 41 00 02 00 09 BE");
    const auto commands = CommandsReceived(locks.At(Com3));
    EXPECT_EQ(commands, std::vector<std::uint8_t>(commands.size(), CmdIdentify));
}

INSTANTIATE_TEST_SUITE_P(Search, LateRepliesBehindASlowAdapter, ::testing::Values(SlowAdapter, 2 * SlowAdapter),
                         [](const auto& info) { return std::to_string(info.param.count()) + "Ms"; });

}  // namespace
