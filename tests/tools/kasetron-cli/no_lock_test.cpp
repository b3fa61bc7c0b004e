// When no lock answers: a loopback, a lock at 19200, a silent port, another device and a port
// another program holds, side by side. The search names each, likeliest first, on stderr and
// in the journal; `doctor` adds the holder by name and the lock's speed, and sends nothing
// but the identify request.

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "CliOutcome.h"
#include "CliRun.h"
#include "LockFixture.h"
#include "OtherProgramHolding.h"
#include "P40Bank.h"
#include "TempJournal.h"

namespace {

using Json = nlohmann::json;

constexpr int Loopback = 1;
constexpr int LockAt19200 = 2;
constexpr int SilentPort = 3;
constexpr int OtherDevice = 4;
constexpr int HeldPort = 5;
constexpr int LockAt9600 = 6;

VirtualLockOptions Echoing()
{
    VirtualLockOptions options;
    options.echo = true;
    return options;
}

VirtualLockOptions AtBaud(unsigned baud)
{
    VirtualLockOptions options;
    options.baud = baud;
    return options;
}

VirtualLockOptions OfType(std::uint16_t type)
{
    VirtualLockOptions options;
    options.state.typeCode = type;
    return options;
}

// Five ports, each with another reason not to be a lock; a sixth with a lock for `doctor`'s
// exit code where asked.
class NoLockPorts : public ::testing::Test {
protected:
    void SetUp() override
    {
        VirtualLockFault silence;
        silence.kind = VirtualLockFaults::Kind::Silence;
        silence.command = CmdIdentify;
        silence.count = 1000;
        locks.At(SilentPort).AddFault(silence);
        ASSERT_TRUE(holder.Holding());
    }

    std::string Device(int com) { return locks.At(com).Path(); }

    std::string Line(int com, const std::string& text) { return "COM" + std::to_string(com) + " (" + Device(com) + "): " + text; }

    std::string HeldLine()
    {
        return Line(HeldPort, "zajęty przez inny program" + holder.AsNamed() + " — zamknij ten program i spróbuj ponownie");
    }

    // Every frame any lock received: the identify request alone, whatever the speed.
    std::vector<std::uint8_t> CommandsOnEveryLine()
    {
        std::vector<std::uint8_t> commands;
        for (int com : {Loopback, LockAt19200, SilentPort, OtherDevice})
            for (std::uint8_t command : CommandsReceived(locks.At(com)))
                commands.push_back(command);
        return commands;
    }

    TempJournal journal;
    LocksOnPorts locks{{{Loopback, Echoing()},
                        {LockAt19200, AtBaud(19200)},
                        {SilentPort, {}},
                        {OtherDevice, OfType(0x1234)},
                        {HeldPort, {}}}};
    OtherProgramHolding holder{locks.At(HeldPort).Path()};
    const std::string Echo = "wraca to, co wysłano — zworka RX–TX albo wtyk pętli zwrotnej zamiast kabla do Zamka";
    const std::string Quiet = "cisza, nic nie odpowiada — sprawdź kabel, zasilanie Zamka i czy to ten port";
    const std::string Another = "odpowiada inne urządzenie (typ 0x1234) — to nie jest Zamek R40/Bank; podłącz kabel do Zamka";
};

TEST_F(NoLockPorts, TheSearchNamesEachPortLikeliestCauseFirst)
{
    const CliOutcome outcome = RunCommandLine({"identify"});

    EXPECT_EQ(outcome.exitCode, ExitNoLock);
    // At 9600 a lock at 19200 gives half a reply of bytes that make no frame.
    const std::string garbage = Line(LockAt19200, "przychodzą bajty bez sensu (5 B: 08 0C 0C 08 68) — inna prędkość "
                                                  "łącza, zakłócenia albo zły kabel; kasetron-cli doctor sprawdzi inne "
                                                  "prędkości");
    EXPECT_EQ(outcome.err, "Brak połączenia z Zamkiem.\n" + HeldLine() + "\n" + Line(Loopback, Echo) + "\n" +
                               Line(OtherDevice, Another) + "\n" + garbage + "\n" + Line(SilentPort, Quiet) + "\n");
    EXPECT_EQ(CommandsOnEveryLine(), std::vector<std::uint8_t>(8, CmdIdentify)) << "two attempts on each port";
}

TEST_F(NoLockPorts, TheJournalKeepsEveryPortsVerdictWithItsEvidence)
{
    RunCommandLine({"identify"});

    const Json record = Json::parse(journal.Text());
    EXPECT_EQ(record["outcome"], "no_lock");
    std::map<std::string, std::string> verdicts;
    for (const Json& port : record["ports"])
        verdicts[port["port"]] = port["verdict"];
    EXPECT_EQ(verdicts, (std::map<std::string, std::string>{
                            {"COM1", "echo"}, {"COM2", "garbage"}, {"COM3", "silent"}, {"COM4", "other_device"}, {"COM5", "held"}}));
    EXPECT_EQ(record["ports"][0]["bytes"], "00 05 4D B2 A5");
    EXPECT_EQ(record["ports"][3]["type"], 0x1234);
    EXPECT_EQ(record["ports"][4]["holders"], Json::parse(R"([{"pid": )" + std::to_string(holder.Pid()) +
                                                         R"(, "name": ")" + holder.Name() + R"("}])"));
    EXPECT_EQ(record["ports"][4]["device"], Device(HeldPort));
}

TEST_F(NoLockPorts, DoctorFindsTheLocksSpeedAndTheHolderAndSendsOnlyIdentify)
{
    const CliOutcome outcome = RunCommandLine({"doctor"});

    EXPECT_EQ(outcome.exitCode, ExitNoLock);
    EXPECT_EQ(outcome.out, Line(Loopback, Echo) + "\n" +
                               Line(LockAt19200, "Zamek odpowiada przy 19200 b/s — to nie jest ustawienie tego Zamka; "
                                                 "sprawdź, czy to właściwe urządzenie") +
                               "\n" + Line(SilentPort, Quiet) + "\n" + Line(OtherDevice, Another) + "\n" + HeldLine() + "\n");
    EXPECT_EQ(outcome.err, outcome.out) << "each port's verdict on stderr as it comes";
    const std::vector<std::uint8_t> commands = CommandsOnEveryLine();
    EXPECT_EQ(commands, std::vector<std::uint8_t>(commands.size(), CmdIdentify));
    EXPECT_EQ(journal.Text(), "") << "doctor changes nothing and journals nothing";
}

// On a terminal one line says which port the doctor is at, redrawn in place, and is gone
// before the results.
TEST_F(NoLockPorts, DoctorOnATerminalShowsThePortItIsAtAndClearsTheLine)
{
    CliParse parsed = ParseCommandLine({"--ports", "1,2,3,4,5", "doctor"});
    parsed.request->progressBar = true;
    std::ostringstream out;
    std::ostringstream err;

    EXPECT_EQ(RunCli(*parsed.request, out, err), ExitNoLock);

    std::string progress;
    for (int com = 1; com <= 5; ++com)
        progress += "\rSprawdzam COM" + std::to_string(com) + " (" + std::to_string(com) + " z 5)…";
    const std::size_t lineChars = std::string("Sprawdzam COM1 (1 z 5)…").size() - std::string("…").size() + 1;
    EXPECT_EQ(err.str(), progress + "\r" + std::string(lineChars, ' ') + "\r");
    EXPECT_EQ(out.str(), RunCommandLine({"--ports", "1,2,3,4,5", "doctor"}).out);

    parsed.request->trace = true;
    std::ostringstream traced;
    RunCli(*parsed.request, out, traced);
    EXPECT_EQ(traced.str().find('\r'), std::string::npos) << "beside the trace each verdict is a line of its own";
}

TEST_F(NoLockPorts, DoctorsJsonUsesTheVerdictNames)
{
    const CliOutcome outcome = RunCommandLine({"--json", "doctor"});

    ASSERT_EQ(outcome.exitCode, ExitNoLock);
    const Json report = Json::parse(outcome.out);
    std::vector<std::string> verdicts;
    for (const Json& port : report["ports"])
        verdicts.push_back(port["verdict"]);
    EXPECT_EQ(verdicts, (std::vector<std::string>{"echo", "wrong_speed", "silent", "other_device", "held"}));
    EXPECT_EQ(report["ports"][1]["speed"], 19200);
    EXPECT_EQ(report["ports"][4]["holders"][0]["pid"], holder.Pid());
    EXPECT_TRUE(report["adapters_without_port"].is_array());
    EXPECT_TRUE(report["interferers"].is_array());
}

// Bytes that make no frame at 9600 and at every other speed: the speed is ruled out, and the
// line says so instead of sending the user to the doctor again.
TEST(Doctor, BytesWithoutSenseAtEverySpeedRuleTheSpeedOut)
{
    TempJournal journal;
    LocksOnPorts locks(1, {});
    VirtualLockFault garbage;
    garbage.kind = VirtualLockFaults::Kind::Garbage;
    garbage.command = CmdIdentify;
    garbage.count = 1000;
    locks.At(1).AddFault(garbage);

    const CliOutcome outcome = RunCommandLine({"doctor"});

    EXPECT_EQ(outcome.exitCode, ExitNoLock);
    EXPECT_EQ(outcome.out, "COM1 (" + locks.At(1).Path() +
                               "): przychodzą bajty bez sensu (7 B: FF 00 13 37 C0 DE 42) — Zamek nie odpowiada przy "
                               "żadnej prędkości od 1200 do 115200 b/s: zakłócenia, zły kabel albo inne urządzenie\n");
}

// Another program has the port open without locking it, as a terminal program does, and takes
// part of each reply: what reaches the doctor makes no frame. The program is the cause, named
// with its PID, and its port hears nothing at the other speeds.
struct HeldOpenCase {
    const char* name;
    VirtualLockFaults::Kind reply;
};

void PrintTo(const HeldOpenCase& row, std::ostream* out)
{
    *out << row.name;
}

class DoctorHeldOpenTest : public ::testing::TestWithParam<HeldOpenCase> {};

TEST_P(DoctorHeldOpenTest, NamesTheProgramAndTriesNoOtherSpeed)
{
    TempJournal journal;
    LocksOnPorts locks(1, {});
    VirtualLockFault damaged;
    damaged.kind = GetParam().reply;
    damaged.command = CmdIdentify;
    damaged.count = 1000;
    locks.At(1).AddFault(damaged);
    OtherProgramHolding holder(locks.At(1).Path(), Hold::Open);
    ASSERT_TRUE(holder.Holding());

    const CliOutcome outcome = RunCommandLine({"--json", "doctor"});

    const Json port = Json::parse(outcome.out)["ports"].at(0);
    EXPECT_EQ(port["verdict"], "held");
    EXPECT_EQ(port["holders"], Json::parse(R"([{"pid": )" + std::to_string(holder.Pid()) + R"(, "name": ")" +
                                           holder.Name() + R"("}])"));
    EXPECT_EQ(locks.At(1).CountFrames(CmdIdentify), 2) << "the search's two attempts at 9600, no other speed";
}

INSTANTIATE_TEST_SUITE_P(Doctor, DoctorHeldOpenTest,
                         ::testing::Values(HeldOpenCase{"CorruptFrame", VirtualLockFaults::Kind::BadCrc},
                                           HeldOpenCase{"PartialFrame", VirtualLockFaults::Kind::ShortFrame}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Doctor, ALockAt9600OnAnyPortIsExitZeroAndNamedPortsThatAreMissingAreReported)
{
    TempJournal journal;
    LocksOnPorts locks({{LockAt9600, {}}}, {{2, "/nonexistent/ttyUSB7"}});

    const CliOutcome outcome = RunCommandLine({"--ports", "2,6", "doctor"});

    EXPECT_EQ(outcome.exitCode, ExitOk);
    EXPECT_EQ(outcome.out, "COM2 (/nonexistent/ttyUSB7): brak urządzenia — sprawdź numer portu albo podłącz adapter\n"
                           "COM6 (" + locks.At(LockAt9600).Path() + "): Zamek R40/Bank odpowiada przy 9600 b/s\n");
    EXPECT_EQ(RunCommandLine({"doctor"}).out,
              "COM6 (" + locks.At(LockAt9600).Path() + "): Zamek R40/Bank odpowiada przy 9600 b/s\n")
        << "without --ports a missing port says nothing";
}

}  // namespace
