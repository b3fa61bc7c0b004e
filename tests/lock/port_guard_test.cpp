// The guard that every test program carries: no test reaches a device of the machine.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "LockFixture.h"
#include "PortTable.h"
#include "RS232.h"

namespace {

// What the last opener left behind: a descriptor number, already closed again, or -1.
// OpenZeroAsCom1 only learns yes or no from OpenPort, so it stores 0 or -1.
int openResult = 0;
int openError = 0;

void OpenDevice(const std::string& path)
{
    openResult = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // errno is saved before close can overwrite it; it says something only when openResult is -1.
    openError = errno;
    if (openResult >= 0)
        close(openResult);
}

// /dev/zero stands for a console or a real port: harmless should the guard ever let it through.
void OpenZero()
{
    OpenDevice("/dev/zero");
}

void OpenZeroThroughALink()
{
    const auto link = std::filesystem::temp_directory_path() / ("kasetron-guard-" + std::to_string(getpid()));
    // create_symlink throws if the name exists, as it would after an aborted run that had the same
    // process id.
    std::filesystem::remove(link);
    std::filesystem::create_symlink("/dev/zero", link);
    OpenDevice(link.string());
    std::filesystem::remove(link);
}

void OpenZeroAsCom1()
{
    // The mapping makes COM1 mean /dev/zero for as long as it lives, so it is declared before the
    // port that needs it. openError is not set on this path.
    const PortMapping mapping({{1, "/dev/zero"}});
    RS232 port;
    openResult = port.OpenPort(1, 9600, 0x03, 0x03, 264, 264) ? 0 : -1;
}

TEST(PortGuard, TheTestProgramHasAnEmptyPortTableOutsideItsMappings)
{
    const char* table = std::getenv(PortsVariable);
    ASSERT_NE(table, nullptr) << "without the variable the machine's own ports would be used";
    EXPECT_STREQ(table, "");
    for (int port = 1; port <= 32; ++port)
        EXPECT_EQ(DevicePathForPort(port), "") << "COM" << port;
}

TEST(PortGuard, OpeningADeviceOfTheMachineFailsTheTestAndOpensNothing)
{
    EXPECT_NONFATAL_FAILURE(OpenZero(), "a test opened a device of this machine: /dev/zero");
    EXPECT_EQ(openResult, -1);
    EXPECT_EQ(openError, EACCES);

    // The expected text is matched as a substring and stops before the path here.
    EXPECT_NONFATAL_FAILURE(OpenZeroThroughALink(), "a test opened a device of this machine");
    EXPECT_EQ(openResult, -1);

    EXPECT_NONFATAL_FAILURE(OpenZeroAsCom1(), "a test opened a device of this machine: /dev/zero");
    EXPECT_EQ(openResult, -1);
}

TEST(PortGuard, TheTestsOwnPseudoTerminalsAndFilesOpen)
{
    VirtualLock lock;
    ASSERT_TRUE(lock.Start());
    OpenDevice(lock.Path());
    EXPECT_GE(openResult, 0);
    OpenDevice("/proc/self/status");
    EXPECT_GE(openResult, 0);
}

}  // namespace
