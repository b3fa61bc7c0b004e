// The serial port channel over a real pseudo-terminal: opening by number, line settings,
// timeouts, exclusive access, restore on close and a vanished device.

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "ComPorts.h"
#include "DriverSettings.h"
#include "LineProbe.h"
#include "LockFixture.h"
#include "P40Bank.h"
#include "ProcessExit.h"
#include "PtyPeer.h"
#include "SerialPorts.h"

namespace {

bool OpenLockLine(RS232& port, int number, std::uint8_t lineOptions = LockLineOptions, int baud = LockBaud)
{
    return port.OpenPort(number, baud, lineOptions, LockFlowOptions, LockQueueBytes, LockQueueBytes);
}

class Rs232Test : public ::testing::Test {
protected:
    void TearDown() override { LineProbe::Reset(); }

    PtyPeer peer3;
    PtyPeer peer5;
    PortMapping mapping{{{Com3, peer3.Path()}, {Com5, peer5.Path()}}};
};

TEST_F(Rs232Test, OpensMappedPortWithTheLockLineSettings)
{
    RS232 port;
    ASSERT_TRUE(OpenLockLine(port, Com3));
    EXPECT_EQ(port.Port, Com3);
    EXPECT_NE(port.Handle, SerialOs::InvalidHandle);
    EXPECT_EQ(port.ByteTime, 2);  // 11000 / 9600 + 1

    const termios line = peer3.Line();
    EXPECT_EQ(cfgetospeed(&line), B9600);
    EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(line.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(line.c_iflag & (IXON | IXOFF | INPCK | ICRNL), 0u);
    EXPECT_EQ(line.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(line.c_oflag & OPOST, 0u);
}

struct LineOptionsCase {
    const char* name;
    std::uint8_t lineOptions;
    int flowOptions;
    std::uint8_t dataBits;
    SerialOs::Parity parity;
    bool twoStopBits;
    bool dtrOn;
    bool rtsOn;
};

void PrintTo(const LineOptionsCase& row, std::ostream* out)
{
    *out << row.name;
}

class LineOptionsTest : public ::testing::TestWithParam<LineOptionsCase> {};

TEST_P(LineOptionsTest, DecodeIntoLineSettings)
{
    const LineOptionsCase& expected = GetParam();
    const SerialOs::LineSettings settings = LineSettingsFor(LockBaud, expected.lineOptions, expected.flowOptions);
    EXPECT_EQ(settings.baud, 9600u);
    EXPECT_EQ(settings.dataBits, expected.dataBits);
    EXPECT_EQ(settings.parity, expected.parity);
    EXPECT_EQ(settings.twoStopBits, expected.twoStopBits);
    EXPECT_EQ(settings.dtrOn, expected.dtrOn);
    EXPECT_EQ(settings.rtsOn, expected.rtsOn);
}

using SerialOs::Parity;
INSTANTIATE_TEST_SUITE_P(Rs232, LineOptionsTest,
                         ::testing::Values(
                             LineOptionsCase{"TheLocksLine", 0x03, 0x03, 8, Parity::None, false, true, true},
                             LineOptionsCase{"FiveBitsNoModemLines", 0x00, 0x00, 5, Parity::None, false, false, false},
                             LineOptionsCase{"SevenBitsDtrOnly", 0x02, 0x01, 7, Parity::None, false, true, false},
                             LineOptionsCase{"TwoStopBitsRtsOnly", 0x07, 0x02, 8, Parity::None, true, false, true},
                             LineOptionsCase{"OddParity", 0x0B, 0x03, 8, Parity::Odd, false, true, true},
                             LineOptionsCase{"EvenParity", 0x1B, 0x03, 8, Parity::Even, false, true, true},
                             LineOptionsCase{"EvenBitWithoutParityBit", 0x13, 0x03, 8, Parity::None, false, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Rs232Test, ParityOnTheLineIsNeverCheckedOnReceive)
{
    RS232 port;
    ASSERT_TRUE(OpenLockLine(port, Com3, 0x0B));
    const termios line = peer3.Line();
    EXPECT_EQ(line.c_iflag & (INPCK | PARMRK | IGNPAR), 0u);
    EXPECT_NE(line.c_cflag & PARODD, 0u);  // a pseudo-terminal keeps only this much of the parity
}

TEST_F(Rs232Test, PortNumberOutOfRangeChangesNothing)
{
    RS232 port;
    ASSERT_TRUE(OpenLockLine(port, Com3));
    const auto handle = port.Handle;
    for (int outOfRange : {0, 33, -1}) {
        EXPECT_FALSE(OpenLockLine(port, outOfRange)) << outOfRange;
        EXPECT_EQ(port.Port, Com3);
        EXPECT_EQ(port.Handle, handle);
    }
}

// A baud rate of 0 or less gives no byte time: refused before anything is opened.
TEST_F(Rs232Test, BaudRateZeroOrLessOpensNothing)
{
    RS232 port;
    for (int baud : {0, -9600}) {
        EXPECT_FALSE(OpenLockLine(port, Com3, LockLineOptions, baud)) << baud;
        EXPECT_EQ(port.Port, 0);
    }
}

TEST_F(Rs232Test, MissingOrUnconfigurablePortEndsClosed)
{
    PortMapping odd({{1, "/nonexistent/tty"}, {2, "/dev/null"}, {Com3, peer3.Path()}});
    RS232 port;
    ASSERT_TRUE(OpenLockLine(port, Com3));
    EXPECT_FALSE(OpenLockLine(port, 1));  // no such device; the open port was closed first
    EXPECT_EQ(port.Port, 0);
    EXPECT_EQ(port.Handle, SerialOs::InvalidHandle);
    EXPECT_FALSE(OpenLockLine(port, 2));  // exists, but is no serial line
    EXPECT_EQ(port.Port, 0);
    EXPECT_FALSE(OpenLockLine(port, 4));  // past the end of the table
    EXPECT_EQ(port.Port, 0);
}

TEST_F(Rs232Test, OpenPortOnTheOpenPortReconfiguresWithoutReopening)
{
    RS232 port;
    ASSERT_TRUE(OpenLockLine(port, Com3));
    const auto handle = port.Handle;
    termios disturbed = peer3.Line();
    cfsetospeed(&disturbed, B1200);
    cfsetispeed(&disturbed, B1200);
    peer3.SetLine(disturbed);

    ASSERT_TRUE(OpenLockLine(port, Com3));
    EXPECT_EQ(port.Handle, handle);
    const termios line = peer3.Line();
    EXPECT_EQ(cfgetospeed(&line), B9600);
}

TEST_F(Rs232Test, FailedReconfigurationOfTheOpenPortClosesIt)
{
    RS232 port;
    ASSERT_TRUE(OpenLockLine(port, Com3));
    EXPECT_FALSE(OpenLockLine(port, Com3, LockLineOptions, 12345));  // a rate no driver offers
    EXPECT_EQ(port.Port, 0);
    EXPECT_EQ(port.Handle, SerialOs::InvalidHandle);
}

TEST_F(Rs232Test, SelectPortOnTheOpenPortNeitherReopensNorReconfigures)
{
    P40Bank lock;
    ASSERT_TRUE(lock.SelectPort(Com3));
    const auto handle = lock.Handle;
    termios disturbed = peer3.Line();
    cfsetospeed(&disturbed, B1200);
    peer3.SetLine(disturbed);

    EXPECT_TRUE(lock.SelectPort(Com3));
    EXPECT_EQ(lock.Handle, handle);
    const termios line = peer3.Line();
    EXPECT_EQ(cfgetospeed(&line), B1200);
}

TEST_F(Rs232Test, SelectPortZeroOnAClosedObjectIsNoSuccess)
{
    P40Bank lock;
    EXPECT_FALSE(lock.SelectPort(0));
    EXPECT_EQ(lock.Port, 0);
}

TEST_F(Rs232Test, SelectPortClosesTheFormerPortFirst)
{
    P40Bank lock;
    ASSERT_TRUE(lock.SelectPort(Com3));
    ASSERT_TRUE(lock.SelectPort(Com5));
    EXPECT_EQ(lock.Port, Com5);
    RS232 other;
    EXPECT_TRUE(OpenLockLine(other, Com3)) << "COM3 was not released";
    other.ClosePort();

    PortMapping without5({{Com3, peer3.Path()}});
    EXPECT_FALSE(lock.SelectPort(Com3 + 1));
    EXPECT_EQ(lock.Port, 0);
    EXPECT_EQ(lock.Handle, SerialOs::InvalidHandle);
}

TEST_F(Rs232Test, ClosedObjectIsHarmless)
{
    RS232 port;
    std::array<std::uint8_t, 4> buffer{};
    peer3.Send({1, 2, 3});
    EXPECT_EQ(port.ReadBytes(buffer), 0);
    port.WriteBytes(buffer);
    EXPECT_FALSE(port.SetTimeouts(0));
    port.ClosePort();
    EXPECT_EQ(port.Port, 0);

    ASSERT_TRUE(OpenLockLine(port, Com3));
    port.ClosePort();
    port.WriteBytes(buffer);
    EXPECT_TRUE(peer3.Received(50).empty());
}

TEST_F(Rs232Test, WritesAndReadsRawBytes)
{
    RS232 port;
    ASSERT_TRUE(OpenLockLine(port, Com3));
    const std::vector<std::uint8_t> request = {0x00, 0x05, 0x4D, 0xB2, 0xA5};
    port.WriteBytes(request);
    EXPECT_EQ(peer3.Received(), request);

    peer3.Send({0x0A, 0x0B, 0x0C});
    std::array<std::uint8_t, 3> whole{};
    EXPECT_EQ(port.ReadBytes(whole), 3);
    EXPECT_EQ(whole, (std::array<std::uint8_t, 3>{0x0A, 0x0B, 0x0C}));

    // Fewer bytes than asked for: the read gives up at its deadline with what came.
    peer3.Send({0x01, 0x02});
    std::array<std::uint8_t, 10> partial{};
    EXPECT_EQ(port.ReadBytes(partial), 2);
    EXPECT_EQ(port.ReadBytes(partial), 0);
}

TEST_F(Rs232Test, BytesThatArrivedWhileClosedAreNotReadAsAReply)
{
    peer3.Send({0x00, 0x05, 0x06, 0xF2, 0x92});
    RS232 port;
    ASSERT_TRUE(OpenLockLine(port, Com3));
    std::array<std::uint8_t, 5> buffer{};
    EXPECT_EQ(port.ReadBytes(buffer), 0);
}

TEST_F(Rs232Test, AnotherProgramsPortIsNotOpenedTwice)
{
    RS232 first;
    RS232 second;
    ASSERT_TRUE(OpenLockLine(first, Com3));
    EXPECT_FALSE(OpenLockLine(second, Com3));
    EXPECT_EQ(second.Port, 0);
    first.ClosePort();
    EXPECT_TRUE(OpenLockLine(second, Com3));
}

bool Exclusive(int fd)
{
    int exclusive = 0;
    return ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
}

// The tool's exclusive mode keeps other programs out while it has the port, and goes with it.
TEST_F(Rs232Test, TheExclusiveModeTheToolSetsIsClearedAtClose)
{
    const int other = open(peer3.Path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    {
        RS232 port;
        ASSERT_TRUE(OpenLockLine(port, Com3));
        EXPECT_TRUE(Exclusive(other));
    }
    EXPECT_FALSE(Exclusive(other));
    close(other);
}

// Root opens a tty in another program's exclusive mode all the same. The tool takes the mode
// for what it says: the port is held. It sends nothing, changes nothing and leaves the mode on.
TEST_F(Rs232Test, APortInAnotherProgramsExclusiveModeIsHeldEvenForRoot)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root opens a tty in another program's exclusive mode";
    const termios before = peer3.MakeCooked();
    const int other = open(peer3.Path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(ioctl(other, TIOCEXCL), 0);

    RS232 port;
    EXPECT_FALSE(OpenLockLine(port, Com3));
    EXPECT_EQ(port.Port, 0);
    EXPECT_EQ(SerialOs::LastOpen(Com3).access, SerialOs::PortAccess::Held);
    EXPECT_TRUE(Exclusive(other));
    ExpectLineAsBefore(before, peer3.Line());
    EXPECT_TRUE(peer3.Received(50).empty());
    ioctl(other, TIOCNXCL);
    close(other);
}

TEST_F(Rs232Test, CloseRestoresTheLineAsFound)
{
    const termios before = peer3.MakeCooked();
    {
        RS232 port;
        ASSERT_TRUE(OpenLockLine(port, Com3));
        EXPECT_EQ(peer3.Line().c_lflag & ICANON, 0u);
    }  // the destructor closes
    ExpectLineAsBefore(before, peer3.Line());
}

struct DriverCase {
    const char* name;
    int flagsAtOpen;
    int refusal;  // errno of the driver's TIOCSSERIAL; 0 where it takes the settings
    int flagsWhileOpen;
    int setRequests;
};

void PrintTo(const DriverCase& row, std::ostream* out)
{
    *out << row.name;
}

class LowLatencyTest : public Rs232Test, public ::testing::WithParamInterface<DriverCase> {};

// Exactly the settings read go back with only the low-latency flag added: a user who is not
// root may change nothing else. Close puts them back only where the open changed them.
TEST_P(LowLatencyTest, WhileTheToolHoldsThePort)
{
    LineProbe::ActAsSerialDriver(DriverSettingsWith(GetParam().flagsAtOpen), GetParam().refusal);
    const termios before = peer3.MakeCooked();
    {
        RS232 port;
        ASSERT_TRUE(OpenLockLine(port, Com3));
        EXPECT_EQ(Described(LineProbe::SerialDriverSettings()),
                  Described(DriverSettingsWith(GetParam().flagsWhileOpen)));
    }
    EXPECT_EQ(Described(LineProbe::SerialDriverSettings()), Described(DriverSettingsWith(GetParam().flagsAtOpen)));
    EXPECT_EQ(LineProbe::SerialDriverSetRequests(), GetParam().setRequests);
    ExpectLineAsBefore(before, peer3.Line());
}

INSTANTIATE_TEST_SUITE_P(
    Rs232, LowLatencyTest,
    ::testing::Values(
        DriverCase{"FlagAddedAtOpenAndTakenBackAtClose", OtherDriverFlags, 0, OtherDriverFlags | ASYNC_LOW_LATENCY, 2},
        DriverCase{"FlagAlreadySetIsLeftAlone", OtherDriverFlags | ASYNC_LOW_LATENCY, 0,
                   OtherDriverFlags | ASYNC_LOW_LATENCY, 0},
        DriverCase{"DriverRefusesTheFlag", OtherDriverFlags, EPERM, OtherDriverFlags, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// A slot that a port whose driver took the flag has freed still holds that driver's settings:
// the next port must not get them from an exit. The port before is opened and closed here;
// the one on which the program ends is a fork's, which SIGTERM ends.
TEST_P(LowLatencyTest, AnExitAfterAnotherPortWasClosedLeavesTheDriverAsFound)
{
    LineProbe::ActAsSerialDriver(DriverSettingsWith(OtherDriverFlags));
    {
        RS232 other;
        ASSERT_TRUE(OpenLockLine(other, Com5));
    }
    LineProbe::ActAsSerialDriver(DriverSettingsWith(GetParam().flagsAtOpen), GetParam().refusal);
    const termios before = peer3.MakeCooked();
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(
        {
            RunCleanupsOnEveryExit();
            RS232 port;
            if (!OpenLockLine(port, Com3))
                std::_Exit(EXIT_FAILURE);
            raise(SIGTERM);
            std::_Exit(EXIT_SUCCESS);
        },
        ::testing::KilledBySignal(SIGTERM), "");
    EXPECT_EQ(Described(LineProbe::SerialDriverSettings()), Described(DriverSettingsWith(GetParam().flagsAtOpen)));
    EXPECT_EQ(LineProbe::SerialDriverSetRequests(), GetParam().setRequests);
    ExpectLineAsBefore(before, peer3.Line());
}

// A signal that ends the program while it closes the port, just before the close puts the
// settings back, still finds them to put back, the driver's too. The program is a fork of
// this test, which the signal ends; the driver's settings live in memory it shares.
TEST_F(Rs232Test, ASignalDuringCloseStillLeavesTheLineAsFound)
{
    LineProbe::ActAsSerialDriver(DriverSettingsWith(OtherDriverFlags));
    const termios before = peer3.MakeCooked();
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(
        {
            RunCleanupsOnEveryExit();
            RS232 port;
            if (!OpenLockLine(port, Com3))
                std::_Exit(EXIT_FAILURE);
            LineProbe::SignalBeforeNextLineSetting(static_cast<int>(port.Handle), SIGTERM);
            port.ClosePort();
            std::_Exit(EXIT_SUCCESS);
        },
        ::testing::KilledBySignal(SIGTERM), "");
    ExpectLineAsBefore(before, peer3.Line());
    EXPECT_EQ(Described(LineProbe::SerialDriverSettings()), Described(DriverSettingsWith(OtherDriverFlags)));
    EXPECT_EQ(LineProbe::SerialDriverSetRequests(), 2) << "the flag was never set";
    EXPECT_FALSE(peer3.Exclusive()) << "the next run would find the port held";
}

TEST_F(Rs232Test, VanishedDeviceEndsReadsAtOnceAndAWriteClosesThePort)
{
    RS232 port;
    ASSERT_TRUE(OpenLockLine(port, Com3));
    ASSERT_TRUE(port.SetTimeouts(1000));
    peer3.HangUp();

    std::array<std::uint8_t, 10> buffer{};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(port.ReadBytes(buffer), 0);
    // The read must not wait out its 1081 ms: the device is gone.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));

    port.WriteBytes(buffer);
    EXPECT_EQ(port.Port, 0) << "a short write closes the port";
}

// A read of n bytes may take 2 ms a byte besides its 61 ms: a long reply at 9600 baud arrives
// over more than the constant alone. Byte k leaves at k ms from the first (about 9600 baud),
// each at its own moment, so a late wake-up on a busy machine delays one byte, not all after it.
TEST_F(Rs232Test, AReadWaitsItsTimePerByteBesidesTheConstant)
{
    RS232 port;
    ASSERT_TRUE(OpenLockLine(port, Com3));
    constexpr std::size_t ReplyBytes = 132;
    std::thread lock([this] {
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t sent = 0; sent < ReplyBytes; ++sent) {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(sent));
            peer3.Send({static_cast<std::uint8_t>(sent)});
        }
    });
    std::array<std::uint8_t, ReplyBytes> reply{};
    EXPECT_EQ(port.ReadBytes(reply), static_cast<int>(ReplyBytes));
    lock.join();
}

// A UART sends what the driver holds at its own pace; a write returns once that has left, so
// the reply's timeout does not start while the request is still going out.
TEST_F(Rs232Test, AWriteReturnsWhenTheDriversQueueHasDrained)
{
    RS232 port;
    ASSERT_TRUE(OpenLockLine(port, Com3));
    LineProbe::ScriptOutputQueue(static_cast<int>(port.Handle), {30, 10, 0});
    const std::vector<std::uint8_t> request(40, 0x55);
    port.WriteBytes(request);
    EXPECT_EQ(LineProbe::OutputQueueQueries(), 3);
    EXPECT_EQ(port.Port, Com3);
    EXPECT_EQ(peer3.Received(), request);
}

// Bytes that sit in the driver's queue when the write's time is up never left: that is a
// short write, and a short write closes the port.
TEST_F(Rs232Test, BytesStillQueuedAtTheDeadlineAreAShortWrite)
{
    RS232 port;
    ASSERT_TRUE(OpenLockLine(port, Com3));
    LineProbe::ScriptOutputQueue(static_cast<int>(port.Handle), {3});
    port.WriteBytes(std::vector<std::uint8_t>{0x00, 0x05, 0x4D, 0xB2, 0xA5});
    EXPECT_GE(LineProbe::OutputQueueQueries(), 1);
    EXPECT_EQ(port.Port, 0);
}

// A queue far longer than the write's time (a million bytes, near 20 minutes at 9600 baud) is
// waited for in one sleep up to the deadline: its drain time, in microseconds, is far past
// what 32 bits hold, and a wrapped one would have the write ask the queue again and again.
TEST_F(Rs232Test, AQueueLongerThanTheWriteMayTakeIsWaitedForInOneSleep)
{
    RS232 port;
    ASSERT_TRUE(OpenLockLine(port, Com3));
    LineProbe::ScriptOutputQueue(static_cast<int>(port.Handle), {1'000'000});
    port.WriteBytes(std::vector<std::uint8_t>{0x00, 0x05, 0x4D, 0xB2, 0xA5});
    EXPECT_EQ(LineProbe::OutputQueueQueries(), 2);
    EXPECT_EQ(port.Port, 0);
}

// A read that returns nothing after the line said it was readable means the device is gone,
// whatever errno an earlier call left behind: the read ends at once instead of asking again
// and again until its deadline.
TEST_F(Rs232Test, AReadThatReturnsNothingEndsTheTransfer)
{
    RS232 port;
    ASSERT_TRUE(OpenLockLine(port, Com3));
    peer3.Send({0x00});
    LineProbe::EndOfFileOn(static_cast<int>(port.Handle));
    std::array<std::uint8_t, 10> buffer{};
    EXPECT_EQ(port.ReadBytes(buffer), 0);
    EXPECT_EQ(LineProbe::ReadsOn(static_cast<int>(port.Handle)), 1);
}

}  // namespace
