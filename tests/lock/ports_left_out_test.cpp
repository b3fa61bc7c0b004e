// Which ports a search leaves out unasked: Windows' decision from a port's device instance id,
// and the scan mask that follows from a listing.

#include <gtest/gtest.h>

#include <string>

#include "P40Bank.h"
#include "SerialPorts.h"

namespace {

using SerialOs::LeftOut;
using SerialOs::PortAccess;

struct InstanceIdCase {
    const char* name;
    int port;
    std::string instanceId;
    LeftOut leftOut;
};

// Shows the port and the id as well as the name, because the decision rests on those two.
void PrintTo(const InstanceIdCase& row, std::ostream* out)
{
    *out << row.name << ": COM" << row.port << " \"" << row.instanceId << '"';
}

class WindowsLeftOutTest : public ::testing::TestWithParam<InstanceIdCase> {};

// The enumerator is the part before the first backslash and must match whole, in any case:
// "BthEnum\" counts, but "BTHENUM" without the backslash, "BTHENUMX\" and "ROOT\BTHENUM\" do not.
// It is judged before the range, so COM40 is Bluetooth with such an id and beyond the range with
// an empty one.
TEST_P(WindowsLeftOutTest, BluetoothByItsEnumeratorThenTheRange)
{
    EXPECT_EQ(SerialOs::WindowsLeftOut(GetParam().port, GetParam().instanceId), GetParam().leftOut);
}

INSTANTIATE_TEST_SUITE_P(
    Ports, WindowsLeftOutTest,
    ::testing::Values(
        InstanceIdCase{"MicrosoftBluetoothSerialLink", 5,
                       "BTHENUM\\{00001101-0000-1000-8000-00805F9B34FB}_LOCALMFG&0002\\7&1B2C3D4E&0&001A7DDA7113_C00000000",
                       LeftOut::Bluetooth},
        InstanceIdCase{"BluetoothIncomingPort", 6,
                       "BTHENUM\\{00001101-0000-1000-8000-00805F9B34FB}_LOCALMFG&0000\\7&1B2C3D4E&0&000000000000_00000000",
                       LeftOut::Bluetooth},
        InstanceIdCase{"LowerCase", 7, "bthenum\\{00001101-0000-1000-8000-00805f9b34fb}\\7&0&0", LeftOut::Bluetooth},
        InstanceIdCase{"MixedCase", 8, "BthEnum\\Dev_001A7DDA7113\\8&0", LeftOut::Bluetooth},
        InstanceIdCase{"BluetoothPastCom32", 40, "BTHENUM\\{00001101-0000-1000-8000-00805F9B34FB}\\7&0&0",
                       LeftOut::Bluetooth},
        InstanceIdCase{"EnumeratorAloneWithoutItsSeparator", 5, "BTHENUM", LeftOut::No},
        InstanceIdCase{"LongerEnumeratorName", 5, "BTHENUMX\\{00001101-0000-1000-8000-00805F9B34FB}\\7&0&0",
                       LeftOut::No},
        InstanceIdCase{"EnumeratorNotAtTheStart", 5, "ROOT\\BTHENUM\\0000", LeftOut::No},
        InstanceIdCase{"BluetoothLowEnergyDevice", 5, "BTHLEDEVICE\\{00001801-0000-1000-8000-00805F9B34FB}\\8&0",
                       LeftOut::No},
        InstanceIdCase{"FtdiAdapter", 3, "FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000", LeftOut::No},
        InstanceIdCase{"UsbCdcAdapter", 4, "USB\\VID_2341&PID_0043\\75735303130351D0C1A1", LeftOut::No},
        InstanceIdCase{"BuiltInUart", 1, "ACPI\\PNP0501\\1", LeftOut::No},
        InstanceIdCase{"NoDeviceFound", 2, "", LeftOut::No},
        InstanceIdCase{"LastPortInRange", 32, "FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000", LeftOut::No},
        InstanceIdCase{"AdapterPastCom32", 33, "FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000", LeftOut::BeyondRange},
        InstanceIdCase{"NoDevicePastCom32", 40, "", LeftOut::BeyondRange}),
    [](const auto& info) { return std::string(info.param.name); });

// Builds a listed port that differs only in number and reason. Access is Usable throughout, so a
// bit missing from a mask can only come from leftOut.
SerialOs::ListedPort Port(int port, LeftOut leftOut)
{
    return {port, "\\\\.\\COM" + std::to_string(port), leftOut, PortAccess::Usable, "", {}};
}

// Ports past COM32 or without a number (a console) are outside every mask.
TEST(ScanMask, EveryPortButThoseTheListingLeavesOut)
{
    // A listing without ports leaves nothing out: a port has to be listed with a reason to lose
    // its bit, and one that is not listed at all is still scanned.
    EXPECT_EQ(SerialOs::ScanMaskOf({}), AllPorts);
    // COMn has bit n-1. For 33 and 40 that would be bits 32 and 39, and for 0 bit -1; shifting a
    // 32-bit value by such counts is undefined, so these ports must be passed over, whatever their
    // reason.
    EXPECT_EQ(SerialOs::ScanMaskOf({false, {Port(3, LeftOut::No), Port(33, LeftOut::BeyondRange),
                                            Port(40, LeftOut::Bluetooth), Port(0, LeftOut::Console),
                                            Port(0, LeftOut::Placeholder)}}),
              AllPorts);
    // COM1, COM5 and COM32 take away 0x1, 0x10 and 0x80000000, and 0xFFFFFFFF less these is
    // 0x7FFFFFEE. COM3 is listed but not left out, so bit 2 stays set.
    EXPECT_EQ(SerialOs::ScanMaskOf({false, {Port(1, LeftOut::Bluetooth), Port(3, LeftOut::No),
                                            Port(5, LeftOut::Bluetooth), Port(32, LeftOut::Bluetooth)}}),
              0x7FFFFFEEu);  // all but bits 0, 4 and 31
}

}  // namespace
