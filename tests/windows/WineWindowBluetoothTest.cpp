// The window's search under Wine beside a Bluetooth serial port: COM5, registered in the
// prefix as Windows' Bluetooth stack registers a paired device's port. Opening such a port
// makes Windows connect to the device, for seconds, so no search that the window makes of
// itself may open it: a lock behind COM5 receives nothing, whatever the window found
// elsewhere.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "FirmwareImage.h"
#include "LockFixture.h"
#include "P40Bank.h"
#include "WineWindow.h"

namespace {

const std::vector<std::uint8_t> Nothing;

// No lock on any port the search opens, one behind the Bluetooth port: the search at the
// first activation finds none and says so.
TEST(WineWindowBluetooth, NoLockOnTheSearchedPortsAndTheLockBehindBluetoothIsNotAsked)
{
    RunningWindow window(LockWith(), BluetoothPort);
    ASSERT_TRUE(window.Open());

    const Snapshot look = window.WaitForMessage();

    EXPECT_EQ(MessageHeadline(look), NoConnection);
    EXPECT_EQ(look.Text("DevLbl"), DevicePrefix + "?");
    EXPECT_EQ(CommandsReceived(window.TheLock()), Nothing);
    ASSERT_TRUE(window.CloseMessage());
    EXPECT_EQ(window.Close(), 0);
}

// An older lock on COM3 is upgraded and does not come back; the lock is looked for after the
// upgrade and again by the operator's read, and neither search opens the Bluetooth port,
// where another lock would answer. The read's message comes only after both have ended.
TEST(WineWindowBluetooth, ALockSilentAfterItsUpgradeIsNotLookedForBehindBluetooth)
{
    VirtualLockOptions behindBluetooth = LockWith();
    behindBluetooth.symlinkPath = PortLink(BluetoothPort);
    VirtualLock bluetoothLock(behindBluetooth);
    ASSERT_TRUE(bluetoothLock.Start());
    RunningWindow window(LockAwaitingUpgrade(BuiltInImage()));
    window.TheLock().AddFault(SilentAfterTheFirstIdentification());
    ASSERT_TRUE(window.Open());
    const std::vector<std::uint8_t> identifyUpgradeAndIdentify = Concat({CmdIdentify}, WholeUpgradeCommands());
    ASSERT_TRUE(window.FramesArrived(identifyUpgradeAndIdentify.size()));
    ASSERT_TRUE(window.TheLock().Upgrade().finished);

    ASSERT_TRUE(window.Click("RdBtn"));
    const Snapshot look = window.WaitForMessage();

    EXPECT_EQ(MessageHeadline(look), NoConnection);
    EXPECT_EQ(CommandsReceived(bluetoothLock), Nothing);
    EXPECT_EQ(window.TheLock().CountFrames(CmdReadSettings), 0);
    ASSERT_TRUE(window.CloseMessage());
    EXPECT_EQ(window.Close(), 0);
}

}  // namespace
