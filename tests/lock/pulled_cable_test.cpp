// The cable pulled in the middle of a command-line action: the action ends as a communication
// error, and once a lock is back behind the same COM number the next one works, an
// interrupted upgrade starting again from its header. (The window's own cases are in
// tests/ui.)

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "CliRun.h"
#include "ComPorts.h"
#include "FirmwareImage.h"
#include "LockFixture.h"
#include "P40Bank.h"

namespace {
constexpr std::uint16_t BlockWhereTheCableGoes = 5;
constexpr const char* CommErrorMessage = "Błąd komunikacji z Zamkiem.\n";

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

class PulledCable : public ::testing::Test {
protected:
    ReplugPort com3{Com3};
};

TEST_F(PulledCable, CommandLineReportsItAndUpgradesTheReturningLock)
{
    VirtualLock& first = com3.Plug(LockAwaitingUpgrade(BuiltInImage()));
    first.AddFault(HangUpAt(CmdUpgradeBlock, BlockWhereTheCableGoes));
    std::string err;
    EXPECT_EQ(RunRead(err), ExitCommError);
    EXPECT_NE(err.find(CommErrorMessage), std::string::npos) << err;
    EXPECT_EQ(first.CountFrames(CmdUpgradeBlock), BlockWhereTheCableGoes + 1);
    EXPECT_EQ(first.CountFrames(CmdReadSettings), 0);

    VirtualLock& second = com3.Plug(LockAwaitingUpgrade(BuiltInImage()));
    EXPECT_EQ(RunRead(err), ExitOk) << err;
    EXPECT_EQ(err.find(CommErrorMessage), std::string::npos) << err;
    EXPECT_EQ(CommandsReceived(second), Concat(Concat({CmdIdentify}, WholeUpgradeCommands()), {CmdReadSettings}));
    EXPECT_TRUE(second.Upgrade().finished);
    EXPECT_TRUE(second.Upgrade().matchesImage);
}

TEST_F(PulledCable, CommandLineReadReportsItAndTheNextReadWorks)
{
    VirtualLock& first = com3.Plug({});
    first.AddFault(HangUpAt(CmdReadSettings));
    std::string err;
    EXPECT_EQ(RunRead(err), ExitCommError);
    // The request that met the hang-up got no reply; the retries found the line gone.
    EXPECT_EQ(err, std::string(CommErrorMessage) +
                       "Odczyt konfiguracji (6B), 3 próby: brak odpowiedzi; port zamknięty (kabel albo adapter "
                       "odłączony); port zamknięty (kabel albo adapter odłączony)\n");
    EXPECT_EQ(first.CountFrames(CmdReadSettings), 1);

    VirtualLock& second = com3.Plug({});
    EXPECT_EQ(RunRead(err), ExitOk) << err;
    EXPECT_EQ(second.CountFrames(CmdReadSettings), 1);
}

}  // namespace
