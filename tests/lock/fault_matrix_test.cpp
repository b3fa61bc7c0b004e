// Every fault the virtual lock can script against every command the tool sends: how many
// requests the lock received, whether the command succeeded, whether the port is still open,
// whether the lock carried the command out, and that a ReadSettings that follows gets the
// lock's own records, whatever the fault left on the line.
//
// Data requests and ordinary commands get the fault on every attempt, so the retries run out;
// identification gets it on both of Connect's tries. Upgrade commands run under the upgrade's
// longer timeouts, where every lost attempt costs a second or more: they get the fault once
// and show that the retry recovers.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ComPorts.h"
#include "CommErr.h"
#include "FirmwareImage.h"
#include "LockFixture.h"
#include "P40Bank.h"
#include "Upgrade.h"

namespace {

using Kind = VirtualLockFaults::Kind;
using namespace std::chrono_literals;
constexpr std::chrono::milliseconds FramesDeadline = 10s;

// Longer than all three attempts of an ordinary request (3 × 65 ms) with a wide margin, so
// that every attempt has timed out before the late reply comes.
constexpr unsigned DelayPastAllAttemptsMs = 500;
// Past one attempt under the upgrade's timeouts (1065 ms), well short of the second.
constexpr unsigned DelayPastOneUpgradeAttemptMs = 1300;

enum class Op { Identify, Read, Write, Enrol, UpgradeStart, UpgradeBlock, UpgradeFinish };

// What a ReadSettings after the faulted command finds on the line.
enum class Line {
    Clean,  // what was left over is thrown away before the request: one request, the lock's own settings
    Late,   // late replies still coming: each is thrown away or refused, and the lock's own settings come
    Dead,   // the lock has hung up; nothing follows
};

struct FaultCase {
    Kind fault;
    Op op;
    int count;         // requests of this command that get the fault
    unsigned delayMs;  // for Delay
    int requests;      // requests of this command the lock received
    bool succeeds;     // no CommErr (for identification: Connect true)
    bool portOpen;     // the port is open after the command
    bool carriedOut;   // the lock's state shows the command (not checked for identify and read)
    Line line;
};

std::uint8_t CommandOf(Op op)
{
    switch (op) {
    case Op::Identify: return CmdIdentify;
    case Op::Read: return CmdReadSettings;
    case Op::Write: return CmdWriteSettings;
    case Op::Enrol: return CmdEnableCardEnrolment;
    case Op::UpgradeStart: return CmdUpgradeStart;
    case Op::UpgradeBlock: return CmdUpgradeBlock;
    case Op::UpgradeFinish: return CmdUpgradeFinish;
    }
    return 0;
}

bool IsUpgrade(Op op)
{
    return op == Op::UpgradeStart || op == Op::UpgradeBlock || op == Op::UpgradeFinish;
}

std::string KindName(Kind kind)
{
    switch (kind) {
    case Kind::Nak: return "Nak";
    case Kind::Silence: return "Silence";
    case Kind::BadCrc: return "BadCrc";
    case Kind::Length4: return "Length4";
    case Kind::Length133: return "Length133";
    case Kind::ShortFrame: return "ShortFrame";
    case Kind::ExtraBytes: return "ExtraBytes";
    case Kind::Garbage: return "Garbage";
    case Kind::Delay: return "Delay";
    case Kind::HangUp: return "HangUp";
    }
    return "Unknown";
}

std::string OpName(Op op)
{
    switch (op) {
    case Op::Identify: return "Identify";
    case Op::Read: return "ReadSettings";
    case Op::Write: return "WriteSettings";
    case Op::Enrol: return "EnableCardEnrolment";
    case Op::UpgradeStart: return "UpgradeStart";
    case Op::UpgradeBlock: return "UpgradeBlock";
    case Op::UpgradeFinish: return "UpgradeFinish";
    }
    return "Unknown";
}

constexpr LockSettings SettingsToWrite = {0x01, 0x1E, 0x06, 0x0C, 0x02, 0xFF, 0xFF, 0xFF};

// The settings and cards the lock starts with; a ReadSettings on a clean line returns them.
VirtualLockState StartingState()
{
    VirtualLockState state;
    state.card1 = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    state.card2.fill(0xAB);
    return state;
}

VirtualLockOptions LockInStartingState()
{
    VirtualLockOptions options;
    options.state = StartingState();
    return options;
}

VirtualLockFault FaultFor(const FaultCase& row)
{
    VirtualLockFault fault;
    fault.kind = row.fault;
    fault.command = CommandOf(row.op);
    fault.count = row.count;
    fault.delayMs = row.delayMs;
    return fault;
}

// Rows for an ordinary command (read, write, enrol), the fault on all three attempts. A NAK
// ends a command (not a data request) at once; stray bytes after a sound reply do no harm to
// it; a reply late past all three attempts still reaches the lock's state and the line.
std::vector<FaultCase> OrdinaryRows(Op op)
{
    const bool dataRequest = op == Op::Read;
    return {
        {Kind::Nak, op, 3, 0, dataRequest ? 3 : 1, false, true, false, Line::Clean},
        {Kind::Silence, op, 3, 0, 3, false, true, false, Line::Clean},
        {Kind::BadCrc, op, 3, 0, 3, false, true, false, Line::Clean},
        {Kind::Length4, op, 3, 0, 3, false, true, false, Line::Clean},
        {Kind::Length133, op, 3, 0, 3, false, true, false, Line::Clean},
        {Kind::ShortFrame, op, 3, 0, 3, false, true, false, Line::Clean},
        {Kind::ExtraBytes, op, 3, 0, 1, true, true, true, Line::Clean},
        {Kind::Garbage, op, 3, 0, 3, false, true, false, Line::Clean},
        {Kind::Delay, op, 1, DelayPastAllAttemptsMs, 3, false, true, true, Line::Late},
        {Kind::HangUp, op, 1, 0, 1, false, false, false, Line::Dead},
    };
}

// Rows for an upgrade command, the fault on the first attempt only.
std::vector<FaultCase> UpgradeRows(Op op)
{
    std::vector<FaultCase> rows = {
        {Kind::Nak, op, 1, 0, 1, false, true, false, Line::Clean},
        {Kind::Silence, op, 1, 0, 2, true, true, true, Line::Clean},
        {Kind::BadCrc, op, 1, 0, 2, true, true, true, Line::Clean},
        {Kind::Length4, op, 1, 0, 2, true, true, true, Line::Clean},
        {Kind::Length133, op, 1, 0, 2, true, true, true, Line::Clean},
        {Kind::ShortFrame, op, 1, 0, 2, true, true, true, Line::Clean},
        {Kind::ExtraBytes, op, 1, 0, 1, true, true, true, Line::Clean},
        {Kind::Garbage, op, 1, 0, 2, true, true, true, Line::Clean},
        {Kind::HangUp, op, 1, 0, 1, false, false, false, Line::Dead},
    };
    // One slow row is enough: the late ACK answers the second attempt, and the reply to
    // that attempt comes after it.
    if (op == Op::UpgradeStart) {
        rows.push_back({Kind::Delay, op, 1, DelayPastOneUpgradeAttemptMs, 2, true, true, true, Line::Late});
    }
    return rows;
}

// Identification: both of Connect's tries faulted. Identify reads exactly ten bytes, so the
// extra bytes after a sound reply stay on the line until the next request throws them away.
std::vector<FaultCase> IdentifyRows()
{
    const Op op = Op::Identify;
    return {
        {Kind::Nak, op, 2, 0, 2, false, false, true, Line::Clean},
        {Kind::Silence, op, 2, 0, 2, false, false, true, Line::Clean},
        {Kind::BadCrc, op, 2, 0, 2, false, false, true, Line::Clean},
        {Kind::Length4, op, 2, 0, 2, false, false, true, Line::Clean},
        {Kind::Length133, op, 2, 0, 2, false, false, true, Line::Clean},
        {Kind::ShortFrame, op, 2, 0, 2, false, false, true, Line::Clean},
        {Kind::ExtraBytes, op, 2, 0, 1, true, true, true, Line::Clean},
        {Kind::Garbage, op, 2, 0, 2, false, false, true, Line::Clean},
        // The late replies come past all the search listens for, as the port opens again.
        {Kind::Delay, op, 1, DelayPastAllAttemptsMs, 2, false, false, true, Line::Late},
        {Kind::HangUp, op, 2, 0, 1, false, false, true, Line::Dead},
    };
}

std::vector<FaultCase> AllRows()
{
    std::vector<FaultCase> rows = IdentifyRows();
    for (const Op op : {Op::Read, Op::Write, Op::Enrol}) {
        const auto more = OrdinaryRows(op);
        rows.insert(rows.end(), more.begin(), more.end());
    }
    for (const Op op : {Op::UpgradeStart, Op::UpgradeBlock, Op::UpgradeFinish}) {
        const auto more = UpgradeRows(op);
        rows.insert(rows.end(), more.begin(), more.end());
    }
    return rows;
}

void PrintTo(const FaultCase& row, std::ostream* os)
{
    *os << KindName(row.fault) << " ×" << row.count << " on " << OpName(row.op);
}

class FaultMatrix : public ::testing::TestWithParam<FaultCase> {
protected:
    VirtualLock& virtualLock() { return locks.At(Com3); }

    // Brings the lock to where the command under test makes sense, with upgrade timeouts for
    // the upgrade commands, and forgets the frames that took it there.
    void Prepare(Op op)
    {
        ASSERT_TRUE(lock.Connect(AllPorts));
        if (IsUpgrade(op)) {
            ASSERT_TRUE(lock.SetTimeouts(UpgradeExtraReadMs));
        }
        if (op == Op::UpgradeBlock || op == Op::UpgradeFinish) {
            lock.UpgradeStart(Header());
        }
        if (op == Op::UpgradeFinish) {
            for (std::uint16_t block = 0; block < BlockCount(); ++block) {
                lock.UpgradeBlock(block, Block(block));
            }
        }
        virtualLock().ClearFrames();
    }

    // True when the command went through (for identification: Connect found the lock).
    bool Run(Op op)
    {
        LockSettings settings{};
        CardRecord card1{};
        CardRecord card2{};
        try {
            switch (op) {
            case Op::Identify: return lock.Connect(AllPorts);
            case Op::Read: lock.ReadSettings(settings, card1, card2); break;
            case Op::Write: lock.WriteSettings(SettingsToWrite); break;
            case Op::Enrol: lock.EnableCardEnrolment(); break;
            case Op::UpgradeStart: lock.UpgradeStart(Header()); break;
            case Op::UpgradeBlock: lock.UpgradeBlock(0, Block(0)); break;
            case Op::UpgradeFinish: lock.UpgradeFinish(CompletionRecordFor(lock.DeviceWord)); break;
            }
        } catch (const CommErr&) {
            return false;
        }
        return true;
    }

    // Empty for the requests that change nothing in the lock.
    std::optional<bool> CarriedOut(Op op)
    {
        const VirtualLockState state = virtualLock().State();
        const UpgradeRecord upgrade = virtualLock().Upgrade();
        switch (op) {
        case Op::Identify:
        case Op::Read: return std::nullopt;
        case Op::Write: return state.settings == SettingsToWrite;
        case Op::Enrol: return state.cardEnrolmentEnabled;
        case Op::UpgradeStart: return upgrade.started && upgrade.blocksReceived == 0;
        case Op::UpgradeBlock: return upgrade.blocksReceived == 1;
        case Op::UpgradeFinish: return upgrade.finished;
        }
        return std::nullopt;
    }

    // A ReadSettings with ordinary timeouts after the faulted command, as the next action of
    // the window would send it (reconnecting when the port is closed).
    void ExpectLineAfterwards(Line line)
    {
        if (lock.Port == 0) {
            ASSERT_TRUE(lock.Connect(AllPorts));
        } else {
            ASSERT_TRUE(lock.SetTimeouts(0));
        }
        const int before = virtualLock().CountFrames(CmdReadSettings);
        LockSettings settings{};
        CardRecord card1{};
        CardRecord card2{};
        ASSERT_NO_THROW(lock.ReadSettings(settings, card1, card2));
        const VirtualLockState state = virtualLock().State();
        EXPECT_EQ(settings, state.settings);
        EXPECT_EQ(card1, state.card1);
        EXPECT_EQ(card2, state.card2);
        // A late reply landing during the read costs that attempt: how many depends on when
        // it lands, which the line does not promise.
        if (line == Line::Clean) {
            EXPECT_EQ(virtualLock().CountFrames(CmdReadSettings) - before, 1);
        }
    }

    LocksOnPorts locks{Com3, LockInStartingState()};
    P40Bank lock;
};

TEST_P(FaultMatrix, OutcomeFollowsTheRetryAndFlushRules)
{
    const FaultCase& row = GetParam();
    const std::uint8_t command = CommandOf(row.op);
    if (row.op != Op::Identify) {
        ASSERT_NO_FATAL_FAILURE(Prepare(row.op));
    }
    virtualLock().AddFault(FaultFor(row));

    EXPECT_EQ(Run(row.op), row.succeeds);
    EXPECT_EQ(lock.Port != 0, row.portOpen);
    // A late lock records the requests queued behind its delay only as it gets to them.
    EXPECT_TRUE(virtualLock().WaitForFrames(static_cast<std::size_t>(row.requests), FramesDeadline));
    EXPECT_EQ(virtualLock().CountFrames(command), row.requests);
    EXPECT_EQ(virtualLock().Frames().size(), static_cast<std::size_t>(row.requests)) << "only the command's own frames";
    if (const std::optional<bool> carriedOut = CarriedOut(row.op)) {
        EXPECT_EQ(*carriedOut, row.carriedOut);
    }
    EXPECT_EQ(virtualLock().HungUp(), row.line == Line::Dead);

    if (row.line == Line::Dead) {
        return;
    }
    ExpectLineAfterwards(row.line);
}

INSTANTIATE_TEST_SUITE_P(EveryFaultOnEveryCommand, FaultMatrix, ::testing::ValuesIn(AllRows()),
                         [](const ::testing::TestParamInfo<FaultCase>& info) {
                             return OpName(info.param.op) + "_" + KindName(info.param.fault);
                         });

}  // namespace
