// A communication error on the command line: under the window's own "Błąd komunikacji z
// Zamkiem." one line names the request that failed and what the link met at each attempt.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "CliOutcome.h"
#include "CliRun.h"
#include "ComPorts.h"
#include "FirmwareImage.h"
#include "LockFixture.h"
#include "P40Bank.h"

namespace {

using Kind = VirtualLockFaults::Kind;

VirtualLockFault Every(std::uint8_t command, Kind kind)
{
    VirtualLockFault fault;
    fault.kind = kind;
    fault.command = command;
    fault.count = Attempts;
    return fault;
}

// The read-back after a write: the second settings read.
VirtualLockFault ReadBackSilent()
{
    VirtualLockFault fault = Every(CmdReadSettings, Kind::Silence);
    fault.skip = 1;
    return fault;
}

struct FailureCase {
    const char* name;
    std::vector<std::string> arguments;
    bool olderLock;
    VirtualLockFault fault;
    std::string lastLines;  // what stderr ends with
};

void PrintTo(const FailureCase& row, std::ostream* out)
{
    *out << row.name;
}

class CliCommFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(CliCommFailureTest, NamesTheRequestAndWhatEachAttemptMet)
{
    const FailureCase& row = GetParam();
    LocksOnPorts locks{Com3, row.olderLock ? LockAwaitingUpgrade(BuiltInImage()) : VirtualLockOptions{}};
    locks.At(Com3).AddFault(row.fault);

    const CliOutcome outcome = RunCommandLine(row.arguments);

    EXPECT_EQ(outcome.exitCode, ExitCommError);
    ASSERT_GE(outcome.err.size(), row.lastLines.size()) << outcome.err;
    EXPECT_EQ(outcome.err.substr(outcome.err.size() - row.lastLines.size()), row.lastLines) << outcome.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cli, CliCommFailureTest,
    ::testing::Values(
        FailureCase{"ReadRefused", {"read"}, false, Every(CmdReadSettings, Kind::Nak),
                    "Błąd komunikacji z Zamkiem.\nOdczyt konfiguracji (6B), 3 próby: Zamek odmówił (NAK)\n"},
        FailureCase{"WriteRefused", {"write", "--t1", "50"}, false, Every(CmdWriteSettings, Kind::Nak),
                    "Błąd komunikacji z Zamkiem.\nZapis konfiguracji (4B): Zamek odmówił (NAK)\n"},
        FailureCase{"ReadBackSilent", {"write", "--t1", "50"}, false, ReadBackSilent(),
                    "Wysłano: 00 32 3C 12 01 FF FF FF\nBłąd komunikacji z Zamkiem.\n"
                    "Odczyt konfiguracji (6B), 3 próby: brak odpowiedzi\n"},
        FailureCase{"EnrolmentDamaged", {"enrol-cards"}, false, Every(CmdEnableCardEnrolment, Kind::BadCrc),
                    "Błąd komunikacji z Zamkiem.\nZezwolenie na wczytanie kart (53), 3 próby: odpowiedź uszkodzona "
                    "(zła długość albo suma kontrolna)\n"},
        FailureCase{"UpgradeCablePulled", {"identify"}, true, HangUpAt(CmdUpgradeBlock, 5),
                    "Błąd komunikacji z Zamkiem.\nAktualizacja firmware, blok nr 5 (59), 3 próby: brak odpowiedzi; "
                    "port zamknięty (kabel albo adapter odłączony); port zamknięty (kabel albo adapter odłączony)\n"},
        // The port was closed by the tool, not by a pulled cable: the lock did not come back.
        FailureCase{"UpgradedLockNotBack", {"read"}, true, SilentAfterTheFirstIdentification(),
                    "Błąd komunikacji z Zamkiem.\nFirmware wysłany, ale Zamek nie odpowiada po aktualizacji.\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
