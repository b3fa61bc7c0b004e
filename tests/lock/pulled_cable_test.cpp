// The cable pulled in the middle of an action: the action ends as a communication error with
// the port closed, and once a lock is back behind the same COM number the next action works,
// an interrupted upgrade starting again from its header.
//
// COM3 is a symlink that each new virtual lock re-points to its own pseudo-terminal, as a
// replugged adapter comes back under the same name.

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "CliRun.h"
#include "CommErr.h"
#include "FirmwareImage.h"
#include "LockFixture.h"
#include "P40Bank.h"
#include "Upgrade.h"

namespace {

using Kind = VirtualLockFaults::Kind;

constexpr int Com3 = 3;
constexpr std::uint16_t BlockWhereTheCableGoes = 5;
constexpr const char* CommErrorMessage = "Błąd komunikacji z Zamkiem.\n";

struct RecordingObserver : UpgradeObserver {
    void UpgradeBegins(int) override {}
    void UpgradeBlock(int block) override { lastBlock = block; }
    void UpgradeEnds() override { ended = true; }

    int lastBlock = -1;
    bool ended = false;
};

enum class ActionEnd { NoLock, CommErr, Done };

// The window's frame around a read: find the lock, upgrade it when it is older than the
// image, read, and close the port whatever happened.
ActionEnd ReadAction(P40Bank& lock, UpgradeObserver& observer)
{
    if (!lock.Connect(AllPorts)) {
        return ActionEnd::NoLock;
    }
    ActionEnd end = ActionEnd::Done;
    try {
        UpgradeIfNeeded(lock, observer);
        LockSettings settings{};
        CardRecord card1{};
        CardRecord card2{};
        lock.ReadSettings(settings, card1, card2);
    } catch (const CommErr&) {
        end = ActionEnd::CommErr;
    }
    lock.ClosePort();
    return end;
}

int RunRead(std::string& err)
{
    const CliParse parsed = ParseCommandLine({"read"});
    EXPECT_TRUE(parsed.request) << parsed.error;
    std::ostringstream out;
    std::ostringstream errStream;
    const int code = RunCli(*parsed.request, out, errStream);
    err = errStream.str();
    return code;
}

VirtualLockFault HangUpAt(std::uint8_t command)
{
    VirtualLockFault fault;
    fault.kind = Kind::HangUp;
    fault.command = command;
    if (command == CmdUpgradeBlock) {
        fault.block = BlockWhereTheCableGoes;
    }
    return fault;
}

// The frames of a complete upgrade followed by the identification that finds the lock again.
std::vector<std::uint8_t> WholeUpgrade()
{
    std::vector<std::uint8_t> commands = {CmdUpgradeStart};
    commands.insert(commands.end(), BlockCount(), CmdUpgradeBlock);
    commands.push_back(CmdUpgradeFinish);
    commands.push_back(CmdIdentify);
    return commands;
}

std::vector<std::uint8_t> Concat(std::vector<std::uint8_t> first, const std::vector<std::uint8_t>& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

class PulledCable : public ::testing::Test {
protected:
    PulledCable()
        : directory(std::filesystem::temp_directory_path() / ("kasetron-cable-" + std::to_string(getpid()) + "-" +
                                                              ::testing::UnitTest::GetInstance()->current_test_info()->name())),
          link((std::filesystem::create_directories(directory), directory / "com3")),
          mapping({{Com3, link.string()}})
    {
    }
    ~PulledCable() override
    {
        locks.clear();
        std::filesystem::remove_all(directory);
    }

    // A lock plugged in behind COM3; the one before it, if any, stays hung up.
    VirtualLock& Plug(VirtualLockOptions options)
    {
        options.symlinkPath = link.string();
        locks.push_back(std::make_unique<VirtualLock>(std::move(options)));
        EXPECT_TRUE(locks.back()->Start());
        return *locks.back();
    }

    std::filesystem::path directory;
    std::filesystem::path link;
    PortMapping mapping;
    std::vector<std::unique_ptr<VirtualLock>> locks;
};

TEST_F(PulledCable, DuringAnUpgradeTheNextActionUpgradesAgainFromTheHeader)
{
    VirtualLock& first = Plug(LockAwaitingUpgrade(BuiltInImage()));
    first.AddFault(HangUpAt(CmdUpgradeBlock));
    P40Bank lock;
    RecordingObserver interrupted;

    EXPECT_EQ(ReadAction(lock, interrupted), ActionEnd::CommErr);
    EXPECT_EQ(lock.Port, 0);
    EXPECT_TRUE(first.HungUp());
    EXPECT_EQ(interrupted.lastBlock, BlockWhereTheCableGoes);
    EXPECT_FALSE(interrupted.ended);
    std::vector<std::uint8_t> upToTheCut = {CmdIdentify, CmdUpgradeStart};
    upToTheCut.insert(upToTheCut.end(), BlockWhereTheCableGoes + 1, CmdUpgradeBlock);
    EXPECT_EQ(CommandsReceived(first), upToTheCut);
    EXPECT_FALSE(first.Upgrade().finished);

    VirtualLock& second = Plug(LockAwaitingUpgrade(BuiltInImage()));
    RecordingObserver resumed;
    EXPECT_EQ(ReadAction(lock, resumed), ActionEnd::Done);
    EXPECT_EQ(lock.Port, 0);
    EXPECT_TRUE(resumed.ended);
    EXPECT_EQ(CommandsReceived(second), Concat(Concat({CmdIdentify}, WholeUpgrade()), {CmdReadSettings}));
    EXPECT_EQ(Hex(second.Frames().at(1).bytes), Hex(Frame(CmdUpgradeStart, Header())));
    const UpgradeRecord upgrade = second.Upgrade();
    EXPECT_TRUE(upgrade.finished);
    EXPECT_TRUE(upgrade.matchesImage);
    EXPECT_TRUE(upgrade.recordMatchesDevice);
}

TEST_F(PulledCable, DuringAReadTheActionFailsOnceAndTheNextReadWorks)
{
    VirtualLock& first = Plug({});
    first.AddFault(HangUpAt(CmdReadSettings));
    P40Bank lock;
    RecordingObserver observer;

    EXPECT_EQ(ReadAction(lock, observer), ActionEnd::CommErr);
    EXPECT_EQ(lock.Port, 0);
    EXPECT_TRUE(first.HungUp());
    // The lock is gone after the first request: the retries find the line dead.
    EXPECT_EQ(CommandsReceived(first), (std::vector<std::uint8_t>{CmdIdentify, CmdReadSettings}));

    VirtualLock& second = Plug({});
    EXPECT_EQ(ReadAction(lock, observer), ActionEnd::Done);
    EXPECT_EQ(CommandsReceived(second), (std::vector<std::uint8_t>{CmdIdentify, CmdReadSettings}));
}

TEST_F(PulledCable, CommandLineReportsItAndUpgradesTheReturningLock)
{
    VirtualLock& first = Plug(LockAwaitingUpgrade(BuiltInImage()));
    first.AddFault(HangUpAt(CmdUpgradeBlock));
    std::string err;
    EXPECT_EQ(RunRead(err), ExitCommError);
    EXPECT_NE(err.find(CommErrorMessage), std::string::npos) << err;
    EXPECT_EQ(first.CountFrames(CmdUpgradeBlock), BlockWhereTheCableGoes + 1);
    EXPECT_EQ(first.CountFrames(CmdReadSettings), 0);

    VirtualLock& second = Plug(LockAwaitingUpgrade(BuiltInImage()));
    EXPECT_EQ(RunRead(err), ExitOk) << err;
    EXPECT_EQ(err.find(CommErrorMessage), std::string::npos) << err;
    EXPECT_EQ(CommandsReceived(second), Concat(Concat({CmdIdentify}, WholeUpgrade()), {CmdReadSettings}));
    EXPECT_TRUE(second.Upgrade().finished);
    EXPECT_TRUE(second.Upgrade().matchesImage);
}

TEST_F(PulledCable, CommandLineReadReportsItAndTheNextReadWorks)
{
    VirtualLock& first = Plug({});
    first.AddFault(HangUpAt(CmdReadSettings));
    std::string err;
    EXPECT_EQ(RunRead(err), ExitCommError);
    EXPECT_EQ(err, CommErrorMessage);
    EXPECT_EQ(first.CountFrames(CmdReadSettings), 1);

    VirtualLock& second = Plug({});
    EXPECT_EQ(RunRead(err), ExitOk) << err;
    EXPECT_EQ(second.CountFrames(CmdReadSettings), 1);
}

}  // namespace
