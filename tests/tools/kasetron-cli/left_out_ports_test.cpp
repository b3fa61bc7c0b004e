// Ports no search opens unasked, as the command line reports them: a Bluetooth port in the
// listing, and after "Brak połączenia z Zamkiem." the ports numbered past COM32.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <sstream>

#include "CliOutcome.h"
#include "LockFixture.h"
#include "P40Bank.h"
#include "PortReport.h"
#include "PortTable.h"

namespace {

const std::string NoPorts = "Brak połączenia z Zamkiem.\nŻaden ze sprawdzonych portów nie istnieje — podłącz kabel lub adapter USB–RS-232 do komputera\n";

using SerialOs::LeftOut;
using SerialOs::PortAccess;

const SerialOs::ListedPort BluetoothPort{5, "\\\\.\\COM5", LeftOut::Bluetooth, PortAccess::Usable, "", {}};

TEST(LeftOutPorts, ABluetoothPortIsListedAsLeftOut)
{
    SerialOs::PortListing listing{false, {BluetoothPort}};
    listing.ports[0].description.name = "Standard Serial over Bluetooth link (COM5)";
    std::ostringstream text;
    std::ostringstream json;
    std::ostringstream err;
    PrintPortListing(listing, false, text, err);
    PrintPortListing(listing, true, json, err);
    EXPECT_EQ(text.str(), "COM5  \\\\.\\COM5  pominięty: Bluetooth  Standard Serial over Bluetooth link (COM5)\n");
    EXPECT_EQ(json.str(), "[{\"port\": \"COM5\", \"device\": \"\\\\\\\\.\\\\COM5\", \"state\": \"left_out\", "
                          "\"left_out\": \"bluetooth\", \"name\": \"Standard Serial over Bluetooth link (COM5)\"}]\n");
}

constexpr const char* PastCom32 = ": poza zakresem COM1–COM32, nie był sprawdzany; ";
constexpr const char* DeviceManagerSteps =
    "nadaj mu wolny numer od COM1 do COM32: Menedżer urządzeń, Porty (COM i LPT), Właściwości portu, "
    "Ustawienia portu, Zaawansowane, Numer portu COM.\n";
constexpr const char* VariableAdvice = "przenieś go w KASETRON_PORTS na jedną z pozycji 1–32.\n";

// Only the ports past COM32 are named; a Bluetooth port past it is left out for good, not for
// its number.
TEST(LeftOutPorts, PortsPastCom32AreNamedWithHowToRenumberThem)
{
    const std::vector<SerialOs::ListedPort> ports = {
        {32, "\\\\.\\COM32", LeftOut::No, PortAccess::Usable, "", {}},
        {33, "\\\\.\\COM33", LeftOut::BeyondRange, PortAccess::Usable, "", {}},
        {40, "\\\\.\\COM40", LeftOut::Bluetooth, PortAccess::Usable, "", {}},
        {41, "\\\\.\\COM41", LeftOut::BeyondRange, PortAccess::Usable, "", {}},
        BluetoothPort,
    };
    EXPECT_EQ(PortsBeyondRangeText({false, ports}), std::string("COM33 (\\\\.\\COM33)") + PastCom32 +
                                                        DeviceManagerSteps + "COM41 (\\\\.\\COM41)" + PastCom32 +
                                                        DeviceManagerSteps);
    EXPECT_EQ(PortsBeyondRangeText({true, {ports[1]}}),
              std::string("COM33 (\\\\.\\COM33)") + PastCom32 + VariableAdvice);
    EXPECT_EQ(PortsBeyondRangeText({false, {ports[0], BluetoothPort}}), "");
}

// A lock on COM33, the 33rd entry of KASETRON_PORTS, and a missing device on COM3.
class LockPastCom32 : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(lock.Start());
        setenv(PortsVariable, ("::/nonexistent/ttyUSB0" + std::string(LastPort - 2, ':') + lock.Path()).c_str(), 1);
    }

    PortMapping restoreAfterwards{{}};
    VirtualLock lock;
};

TEST_F(LockPastCom32, IsNamedAfterNoLockWasFoundAndNeverOpened)
{
    const CliOutcome outcome = RunCommandLine({"identify"});
    EXPECT_EQ(outcome.exitCode, ExitNoLock);
    EXPECT_EQ(outcome.err, NoPorts + "COM33 (" + lock.Path() + ")" + PastCom32 + VariableAdvice);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(lock.CountFrames(CmdIdentify), 0);
}

TEST_F(LockPastCom32, IsNamedAlsoAfterASearchOfTheGivenPorts)
{
    const CliOutcome outcome = RunCommandLine({"--ports", "3", "read"});
    EXPECT_EQ(outcome.exitCode, ExitNoLock);
    EXPECT_NE(outcome.err.find("COM33 (" + lock.Path() + ")"), std::string::npos) << outcome.err;
}

// doctor tries no port past COM32 either, and names it with the fix instead of saying there
// is no port at all.
TEST_F(LockPastCom32, DoctorNamesItWithTheFixAndNeverOpensIt)
{
    const CliOutcome outcome = RunCommandLine({"doctor"});
    EXPECT_EQ(outcome.exitCode, ExitNoLock);
    EXPECT_EQ(outcome.out, "COM33 (" + lock.Path() + ")" + PastCom32 + VariableAdvice);

    const CliOutcome json = RunCommandLine({"--json", "doctor"});
    EXPECT_EQ(nlohmann::json::parse(json.out)["ports_beyond_com32"],
              nlohmann::json::parse(R"([{"port": "COM33", "device": ")" + lock.Path() + R"("}])"));
    EXPECT_EQ(lock.CountFrames(CmdIdentify), 0);
}

TEST(LeftOutPorts, NothingMoreIsSaidWithoutPortsPastCom32)
{
    PortMapping mapping({{3, "/nonexistent/ttyUSB0"}, {LastPort, "/nonexistent/ttyUSB1"}});
    const CliOutcome outcome = RunCommandLine({"identify"});
    EXPECT_EQ(outcome.exitCode, ExitNoLock);
    EXPECT_EQ(outcome.err, NoPorts);
}

}  // namespace
