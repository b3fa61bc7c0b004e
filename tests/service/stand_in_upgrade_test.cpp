// The stand-in image leaves a real lock unusable: an action sends it only when
// KASETRON_STANDIN_UPGRADE is 1, and otherwise goes on with the lock on its old firmware.
// Another image is sent as ever.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "FirmwareImage.h"
#include "ImageFiles.h"
#include "LockAction.h"
#include "LockFixture.h"
#include "StandInUpgradeSetting.h"

namespace {

constexpr int Com3 = 3;
constexpr std::uint16_t OldFirmware = 1;

struct StandInCase {
    const char* name;
    bool standIn;                        // the image is the stand-in, else AnotherImage()
    std::optional<std::string> variable;  // KASETRON_STANDIN_UPGRADE; none: unset
    std::uint16_t lockVersion;
    bool upgradeAsked;  // false: as --no-upgrade
    bool refused;
    bool upgraded;
};

void PrintTo(const StandInCase& row, std::ostream* out)
{
    *out << row.name;
}

class StandInUpgradeTest : public ::testing::TestWithParam<StandInCase> {};

TEST_P(StandInUpgradeTest, OnlyTheVariableLetsTheStandInReachALock)
{
    const StandInCase& row = GetParam();
    const std::vector<std::uint8_t> image = row.standIn ? StandInImage() : AnotherImage();
    ASSERT_EQ(IsStandInImage(image), row.standIn);
    const StandInUpgradeSetting setting(row.variable);
    VirtualLockOptions options = LockAwaitingUpgrade(image);
    options.state.version = row.lockVersion;
    LocksOnPorts locks{Com3, options};
    Service::ActionRequest request;
    request.work = Service::Work::Read;
    request.upgrade = row.upgradeAsked;
    Service::ActionObserver observer;
    P40Bank lock;

    const Service::ActionOutcome outcome = Service::RunAction(lock, request, observer, "test", image);

    EXPECT_EQ(outcome.result, Service::Result::Done);
    EXPECT_EQ(outcome.standInRefused, row.refused);
    EXPECT_EQ(outcome.upgraded, row.upgraded);
    EXPECT_FALSE(outcome.imageInvalid);
    const std::vector<std::uint8_t> commands = CommandsReceived(locks.At(Com3));
    const bool upgradeFrameSent = std::ranges::find(commands, CmdUpgradeStart) != commands.end();
    EXPECT_EQ(upgradeFrameSent, row.upgraded) << Hex(commands);
    // The action itself ran either way, on whatever firmware the lock was left with.
    EXPECT_EQ(commands.back(), CmdReadSettings);
    EXPECT_EQ(lock.Version, row.upgraded ? ImageVersion(image) : row.lockVersion);
}

INSTANTIATE_TEST_SUITE_P(
    Action, StandInUpgradeTest,
    ::testing::Values(
        StandInCase{"StandInWithoutTheVariable", true, std::nullopt, OldFirmware, true, true, false},
        StandInCase{"StandInWithTheVariableEmpty", true, "", OldFirmware, true, true, false},
        StandInCase{"StandInWithTheVariableAt0", true, "0", OldFirmware, true, true, false},
        StandInCase{"StandInWithTheVariableAtYes", true, "yes", OldFirmware, true, true, false},
        StandInCase{"StandInWithTheVariableAt1", true, "1", OldFirmware, true, false, true},
        // Nothing to refuse: the lock is as new as the image, or no upgrade was asked for.
        StandInCase{"StandInOnACurrentLock", true, std::nullopt, 2, true, false, false},
        StandInCase{"StandInWithNoUpgrade", true, std::nullopt, OldFirmware, false, false, false},
        StandInCase{"AnotherImageWithoutTheVariable", false, std::nullopt, OldFirmware, true, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
