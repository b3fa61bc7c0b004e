// Every action of the command line behind a USB adapter that holds the lock's replies for its
// latency timer: each still gets every reply in time, with no request sent twice.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <tuple>
#include <vector>

#include "CliOutcome.h"
#include "CliRun.h"
#include "ComPorts.h"
#include "FirmwareImage.h"
#include "LockFixture.h"
#include "P40Bank.h"

namespace {

using namespace std::chrono_literals;

struct CliAction {
    const char* name;
    std::vector<std::string> arguments;
    // Chooses a lock at firmware version 1 that checks the image it receives, in place of the
    // default lock.
    bool lockNeedsUpgrade;
    std::vector<std::uint8_t> commands;  // what the lock receives, in order
};

struct Adapter {
    const char* name;
    bool paced;
    std::chrono::milliseconds latency;
};

void PrintTo(const CliAction& action, std::ostream* out)
{
    *out << action.name;
}

void PrintTo(const Adapter& adapter, std::ostream* out)
{
    *out << adapter.name;
}

class CliBehindAnAdapterTest : public ::testing::TestWithParam<std::tuple<CliAction, Adapter>> {};

// Runs one action against one lock on COM3 and compares the whole list of commands the lock
// received. A request sent again after a late reply would show up as an extra entry, even where
// the action itself ended well.
TEST_P(CliBehindAnAdapterTest, ActionSucceedsWithoutARetry)
{
    const auto& [action, adapter] = GetParam();
    VirtualLockOptions options;
    if (action.lockNeedsUpgrade) {
        options = LockAwaitingUpgrade(BuiltInImage());
    }
    options.pace9600 = adapter.paced;
    options.adapterLatency = adapter.latency;
    // Has to exist before the command line runs: that runs in this process, whose port table is
    // empty until a lock is mapped.
    LocksOnPorts locks{Com3, options};

    const CliOutcome outcome = RunCommandLine(action.arguments);
    EXPECT_EQ(outcome.exitCode, ExitOk) << outcome.err;
    EXPECT_EQ(CommandsReceived(locks.At(Com3)), action.commands);
    if (action.lockNeedsUpgrade) {
        EXPECT_TRUE(locks.At(Com3).Upgrade().matchesImage);
    }
}

// Six actions with two adapters each make twelve tests. The upgrade case starts from a plain
// identify: the old firmware it finds leads to the whole upgrade, so the list holds an
// identification at both ends.
INSTANTIATE_TEST_SUITE_P(
    Cli, CliBehindAnAdapterTest,
    ::testing::Combine(
        ::testing::Values(
            CliAction{"Identify", {"identify"}, false, {CmdIdentify}},
            CliAction{"Read", {"read"}, false, {CmdIdentify, CmdReadSettings}},
            CliAction{"Write", {"write", "--t1", "50"}, false, ReadWriteReadBack},
            CliAction{"Standard", {"standard"}, false, ReadWriteReadBack},
            CliAction{"EnrolCards", {"enrol-cards"}, false, {CmdIdentify, CmdEnableCardEnrolment}},
            CliAction{"UpgradeFromAnOldFirmware", {"identify"}, true, Concat({CmdIdentify}, WholeUpgradeCommands())}),
        ::testing::Values(Adapter{"Paced16Ms", true, 16ms}, Adapter{"Instant32Ms", false, 32ms})),
    [](const auto& info) {
        // Test names need to be unique and free of spaces; the first pair gives
        // "IdentifyBehindPaced16Ms".
        return std::string(std::get<0>(info.param).name) + "Behind" + std::get<1>(info.param).name;
    });

}  // namespace
