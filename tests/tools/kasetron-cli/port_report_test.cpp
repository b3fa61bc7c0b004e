// What the command line says of the serial ports: the lines after "Brak połączenia z
// Zamkiem." for ports that exist but could not be opened.

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <sstream>

#include "CliArgs.h"
#include "CliRun.h"
#include "LockFixture.h"
#include "PortReport.h"

namespace {

using SerialOs::PortAccess;

struct OpenFailureCase {
    const char* name;
    SerialOs::OpenOutcome outcome;
    std::string line;
};

std::ostream& operator<<(std::ostream& out, const OpenFailureCase& c)
{
    return out << c.name;
}

class OpenFailureLineTest : public ::testing::TestWithParam<OpenFailureCase> {};

TEST_P(OpenFailureLineTest, SaysWhyWithTheDeviceAndTheFix)
{
    EXPECT_EQ(OpenFailureLine(7, GetParam().outcome), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    PortReport, OpenFailureLineTest,
    ::testing::Values(
        OpenFailureCase{"NoPermissionWithAGroup",
                        {"/dev/ttyUSB0", PortAccess::NoPermission, EACCES, "dialout"},
                        "COM7 (/dev/ttyUSB0): brak uprawnień; dostęp daje grupa dialout: sudo usermod -aG dialout "
                        "$USER, potem wyloguj się i zaloguj ponownie."},
        OpenFailureCase{"NoPermissionNoGroup",
                        {"/dev/ttyS1", PortAccess::NoPermission, EACCES, ""},
                        "COM7 (/dev/ttyS1): brak uprawnień; żadna grupa nie ma do niego dostępu: poproś "
                        "administratora o uprawnienia."},
        OpenFailureCase{"Held",
                        {"\\\\.\\COM7", PortAccess::Held, 5, ""},
                        "COM7 (\\\\.\\COM7): zajęty przez inny program; zamknij ten program i spróbuj ponownie."},
        OpenFailureCase{"Failed",
                        {"/dev/ttyUSB0", PortAccess::Failed, EIO, ""},
                        "COM7 (/dev/ttyUSB0): nie można otworzyć (błąd systemu " + std::to_string(EIO) + ")."},
        OpenFailureCase{"Missing", {"/dev/ttyUSB0", PortAccess::Missing, ENOENT, ""}, ""},
        OpenFailureCase{"NotInTheTable", {}, ""},
        OpenFailureCase{"Opened", {"/dev/ttyUSB0", PortAccess::Usable, 0, ""}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct CliOutcome {
    int exitCode;
    std::string out;
    std::string err;
};

CliOutcome RunCommandLine(const std::vector<std::string>& arguments)
{
    const CliParse parsed = ParseCommandLine(arguments);
    EXPECT_TRUE(parsed.request) << parsed.error;
    std::ostringstream out;
    std::ostringstream err;
    const int code = RunCli(*parsed.request, out, err);
    return {code, out.str(), err.str()};
}

// A folder in place of a device: it exists, and opening it for writing fails with EISDIR.
class NoLockTest : public ::testing::Test {
protected:
    void TearDown() override { std::filesystem::remove_all(folder); }

    const std::string folder =
        (std::filesystem::temp_directory_path() / ("kasetron-not-a-port-" + std::to_string(getpid()))).string();
    const bool made = std::filesystem::create_directory(folder);
};

TEST_F(NoLockTest, PortsThatFailedToOpenAreNamedAfterTheMessageAndMissingOnesAreNot)
{
    ASSERT_TRUE(made);
    PortMapping mapping({{1, "/nonexistent/ttyUSB0"}, {4, folder}});
    const CliOutcome outcome = RunCommandLine({"identify"});
    EXPECT_EQ(outcome.exitCode, ExitNoLock);
    EXPECT_EQ(outcome.err, "Brak połączenia z Zamkiem.\nCOM4 (" + folder + "): nie można otworzyć (błąd systemu " +
                               std::to_string(EISDIR) + ").\n");
    EXPECT_EQ(outcome.out, "");
}

TEST_F(NoLockTest, OnlyThePortsScannedAreNamed)
{
    ASSERT_TRUE(made);
    PortMapping mapping({{1, "/nonexistent/ttyUSB0"}, {4, folder}});
    EXPECT_EQ(RunCommandLine({"--ports", "1,2,3", "read"}).err, "Brak połączenia z Zamkiem.\n");
}

}  // namespace
