// The command line against a lock whose replies come after the wait: once, or every time
// behind an adapter's long latency timer. Each action does exactly what it asked, or fails
// with a message that says why; the lock never gets a byte that was not asked for.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "CliOutcome.h"
#include "CliRun.h"
#include "ComPorts.h"
#include "FirmwareImage.h"
#include "LockFixture.h"
#include "P40Bank.h"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

constexpr unsigned IdentifyLateMs = 120;  // past the identify wait, within the second attempt
constexpr unsigned AckLateMs = 90;        // past the wait for a reply's length, within the retry
constexpr std::chrono::milliseconds SlowAdapter = 100ms;

// The lock's own settings with T1 50, as `write --t1 50` sends them.
const std::vector<std::uint8_t> WriteT1Of50 = Frame(CmdWriteSettings, Bytes("00 32 3C 12 01 FF FF FF"));

VirtualLockFault LateReplyAfter(std::uint8_t command, unsigned delayMs)
{
    VirtualLockFault fault;
    fault.kind = VirtualLockFaults::Kind::Delay;
    fault.command = command;
    fault.delayMs = delayMs;
    return fault;
}

struct LateCase {
    const char* name;
    std::vector<std::string> arguments;
    bool olderLock;  // firmware 1: the action upgrades it first
    std::chrono::milliseconds adapterLatency;
    std::optional<VirtualLockFault> fault;
    int exitCode;
    std::function<void(const VirtualLock&, const CliOutcome&)> expect;
};

void PrintTo(const LateCase& row, std::ostream* out)
{
    *out << row.name;
}

void WritesOnlyT1Of50(const VirtualLock& lock, const CliOutcome&)
{
    for (const ReceivedFrame& frame : lock.Frames()) {
        if (frame.bytes[2] == CmdWriteSettings) {
            EXPECT_EQ(Hex(frame.bytes), Hex(WriteT1Of50));
        }
    }
    EXPECT_EQ(Hex(LastWriteOf(lock)), Hex(WriteT1Of50));
    EXPECT_EQ(Hex(lock.State().settings), "00 32 3C 12 01 FF FF FF");
}

// Identification alone reached the lock, and the message says its replies are late.
void NotTakenAsLate(const VirtualLock& lock, const CliOutcome& outcome)
{
    const auto commands = CommandsReceived(lock);
    EXPECT_TRUE(std::all_of(commands.begin(), commands.end(), [](std::uint8_t command) { return command == CmdIdentify; }))
        << Hex(commands);
    EXPECT_NE(outcome.err.find("za późno"), std::string::npos) << outcome.err;
}

class CliLateReplyTest : public ::testing::TestWithParam<LateCase> {};

TEST_P(CliLateReplyTest, DoesWhatItAskedOrSaysWhyNot)
{
    const LateCase& row = GetParam();
    VirtualLockOptions options = row.olderLock ? LockAwaitingUpgrade(BuiltInImage()) : VirtualLockOptions{};
    options.adapterLatency = row.adapterLatency;
    LocksOnPorts locks{Com3, options};
    if (row.fault)
        locks.At(Com3).AddFault(*row.fault);

    const CliOutcome outcome = RunCommandLine(row.arguments);

    EXPECT_EQ(outcome.exitCode, row.exitCode) << outcome.err << outcome.out;
    row.expect(locks.At(Com3), outcome);
}

INSTANTIATE_TEST_SUITE_P(
    Cli, CliLateReplyTest,
    ::testing::Values(
        LateCase{"WriteAfterAnIdentificationAnsweredLate", {"write", "--t1", "50"}, false, 0ms,
                 LateReplyAfter(CmdIdentify, IdentifyLateMs), ExitOk, WritesOnlyT1Of50},
        LateCase{"WriteAcknowledgedLate", {"write", "--t1", "50"}, false, 0ms, LateReplyAfter(CmdWriteSettings, AckLateMs),
                 ExitOk, WritesOnlyT1Of50},
        LateCase{"UpgradeAfterAnIdentificationAnsweredLate", {"identify"}, true, 0ms,
                 LateReplyAfter(CmdIdentify, IdentifyLateMs), ExitOk,
                 [](const VirtualLock& lock, const CliOutcome&) { EXPECT_TRUE(lock.Upgrade().matchesImage); }},
        LateCase{"WriteBehindASlowAdapter", {"write", "--t1", "50"}, false, SlowAdapter, std::nullopt, ExitNoLock,
                 NotTakenAsLate},
        LateCase{"ReadJsonBehindASlowAdapter", {"--json", "read"}, false, SlowAdapter, std::nullopt, ExitNoLock,
                 [](const VirtualLock& lock, const CliOutcome& outcome) {
                     NotTakenAsLate(lock, outcome);
                     EXPECT_EQ(outcome.out.find("\"t1\""), std::string::npos) << outcome.out;
                 }},
        LateCase{"UpgradeBehindASlowAdapter", {"identify"}, true, SlowAdapter, std::nullopt, ExitNoLock,
                 [](const VirtualLock& lock, const CliOutcome& outcome) {
                     NotTakenAsLate(lock, outcome);
                     EXPECT_EQ(lock.CountFrames(CmdUpgradeStart), 0);
                 }}),
    [](const auto& info) { return std::string(info.param.name); });

// What waited on the line when a request was about to go out shows in the trace, thrown away.
TEST(CliLateReplyTrace, ShowsTheBytesThrownAwayBeforeARequest)
{
    LocksOnPorts locks{Com3, VirtualLockOptions{}};
    VirtualLockFault stray;
    stray.kind = VirtualLockFaults::Kind::ExtraBytes;
    stray.command = CmdIdentify;
    locks.At(Com3).AddFault(stray);

    const CliOutcome outcome = RunCommandLine({"--trace", "read"});

    EXPECT_EQ(outcome.exitCode, ExitOk) << outcome.err;
    EXPECT_NE(outcome.err.find(" ms <x " + Hex(VirtualLockFaults::StrayBytes) + "\n"), std::string::npos) << outcome.err;
    EXPECT_EQ(locks.At(Com3).CountFrames(CmdReadSettings), 1);
}

// Replies later than the search listens: the search hears silence, the doctor, which waits
// longer, finds the lock and how late it answers.
constexpr unsigned PastTheSearchMs = 500;

Json LatePortOf(const CliOutcome& outcome)
{
    const Json report = Json::parse(outcome.out);
    return report["ports"].size() == 1 ? report["ports"][0] : Json();
}

// A new lock for each run: the replies a run gave up on must not meet the next.
class LockAnsweringEveryIdentifyLate {
public:
    LockAnsweringEveryIdentifyLate()
    {
        VirtualLockFault everyIdentify = LateReplyAfter(CmdIdentify, PastTheSearchMs);
        everyIdentify.count = 1000;
        locks.At(Com3).AddFault(everyIdentify);
    }
    LocksOnPorts locks{Com3, VirtualLockOptions{}};
};

TEST(CliLateReplyDoctor, FindsALockLaterThanTheSearchListensAndTimesIt)
{
    {
        LockAnsweringEveryIdentifyLate late;
        const CliOutcome search = RunCommandLine({"identify"});
        EXPECT_EQ(search.exitCode, ExitNoLock);
        EXPECT_NE(search.err.find("cisza"), std::string::npos) << search.err;
    }
    LockAnsweringEveryIdentifyLate late;
    LocksOnPorts& locks = late.locks;

    const CliOutcome doctor = RunCommandLine({"--json", "doctor"});
    EXPECT_EQ(doctor.exitCode, ExitNoLock) << doctor.err;
    const Json port = LatePortOf(doctor);
    EXPECT_EQ(port["verdict"], "late") << doctor.out;
    EXPECT_GE(port.value("delay_ms", 0), PastTheSearchMs) << doctor.out;
    const auto commands = CommandsReceived(locks.At(Com3));
    EXPECT_EQ(commands, std::vector<std::uint8_t>(commands.size(), CmdIdentify));
}

TEST(CliLateReplyDoctor, NamesTheDelayBehindASlowAdapter)
{
    VirtualLockOptions options;
    options.adapterLatency = SlowAdapter;
    LocksOnPorts locks{Com3, options};

    const CliOutcome doctor = RunCommandLine({"--json", "doctor"});

    EXPECT_EQ(doctor.exitCode, ExitNoLock) << doctor.err;
    const Json port = LatePortOf(doctor);
    EXPECT_EQ(port["verdict"], "late") << doctor.out;
    EXPECT_GE(port.value("delay_ms", 0), static_cast<unsigned>(SlowAdapter.count())) << doctor.out;
    EXPECT_EQ(port["bytes"], "00 0A E8 08 41 00 02 00 09 BE");
}

}  // namespace
