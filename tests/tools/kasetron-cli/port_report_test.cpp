// What the command line says of the serial ports: the `ports` listing as text and JSON, and
// the lines after "Brak połączenia z Zamkiem." for ports that exist but could not be used.

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "CliOutcome.h"
#include "CliRun.h"
#include "LockFixture.h"
#include "PortReport.h"
#include "RS232.h"

namespace {

using SerialOs::LeftOut;
using SerialOs::PortAccess;

// A port the search never tried has neither a device nor a reason: the port's number is all
// there is to name.
TEST(PortReport, APortNeverTriedIsMissingWithoutADevice)
{
    // LastPort + 1 is one past the highest number a search opens, so no earlier test in the same
    // process can have left an outcome under it.
    const SerialOs::OpenOutcome never = SerialOs::LastOpen(LastPort + 1);
    EXPECT_EQ(never.access, PortAccess::Missing);
    EXPECT_EQ(never.device, "");
    // With an empty device the bracketed part goes as a whole: "COM3", where a port with a known
    // device reads "COM4 (path)".
    EXPECT_EQ(PortWithDevice(3, never.device), "COM3");
}

// A folder in place of a device: it exists, and opening it for writing fails with EISDIR.
class NoLockTest : public ::testing::Test {
protected:
    // Runs even when an ASSERT ends the test body early, and takes along the files and the FIFO a
    // test put inside the folder.
    void TearDown() override { std::filesystem::remove_all(folder); }

    // The process number keeps test processes running side by side out of each other's folder.
    // Within one process the tests take turns, and each removes the folder before the next fixture
    // makes it again.
    const std::string folder =
        (std::filesystem::temp_directory_path() / ("kasetron-not-a-port-" + std::to_string(getpid()))).string();
    // Must stay declared after folder, since members are initialised in order of declaration.
    // create_directory returns false when the folder already exists, so the tests'
    // ASSERT_TRUE(made) also refuses a folder left behind by an earlier process.
    const bool made = std::filesystem::create_directory(folder);
};

// COM1 has no device and adds no line, while COM4 exists and gets one. Because one port does
// exist, the sentence that none of the checked ports exists has to be absent too; comparing the
// whole of stderr proves both.
TEST_F(NoLockTest, PortsThatFailedToOpenAreNamedAfterTheMessageAndMissingOnesAreNot)
{
    ASSERT_TRUE(made);
    PortMapping mapping({{1, "/nonexistent/ttyUSB0"}, {4, folder}});
    const CliOutcome outcome = RunCommandLine({"identify"});
    EXPECT_EQ(outcome.exitCode, ExitNoLock);
    // The number comes from EISDIR instead of being written out, as errno values belong to the
    // platform; on Linux the text ends in "błąd systemu 21".
    EXPECT_EQ(outcome.err, "Brak połączenia z Zamkiem.\nCOM4 (" + folder + "): nie można otworzyć (to jest katalog, błąd systemu " +
                               std::to_string(EISDIR) + ") — odłącz adapter i podłącz go ponownie\n");
    EXPECT_EQ(outcome.out, "");
}

// A plain file opens like a device, but has no line to set up.
TEST_F(NoLockTest, APortThatOpensButCannotBeSetUpIsNamedWithTheSystemsWords)
{
    ASSERT_TRUE(made);
    const std::string file = folder + "/ttyUSB0";
    // The temporary stream closes at the end of this statement, so the file is complete on disk
    // before the search opens it.
    std::ofstream(file).put('\n');
    PortMapping mapping({{2, file}});
    const CliOutcome outcome = RunCommandLine({"identify"});
    EXPECT_EQ(outcome.exitCode, ExitNoLock);
    // ENOTTY is what terminal calls give for a descriptor that is no terminal. The open itself
    // succeeded, hence the wording about port parameters and not the "nie można otworzyć" of the
    // folder.
    EXPECT_EQ(outcome.err, "Brak połączenia z Zamkiem.\nCOM2 (" + file +
                               "): nie można ustawić parametrów portu (to nie jest terminal, błąd systemu " +
                               std::to_string(ENOTTY) +
                               ") — to nie jest port szeregowy albo jego sterownik nie działa; podłącz Zamek do innego "
                               "portu\n");
}

TEST_F(NoLockTest, OnlyThePortsScannedAreNamed)
{
    ASSERT_TRUE(made);
    PortMapping mapping({{1, "/nonexistent/ttyUSB0"}, {4, folder}});
    // The folder on COM4 would earn a line of its own, but the search is limited to 1, 2 and 3.
    // COM1 points at nothing and the other two are not in the table, so no port tried exists and
    // the general sentence appears instead.
    EXPECT_EQ(RunCommandLine({"--ports", "1,2,3", "read"}).err,
              "Brak połączenia z Zamkiem.\nŻaden ze sprawdzonych portów nie istnieje — podłącz kabel lub adapter "
              "USB–RS-232 do komputera\n");
}

// A listing with a port in every state the system can report. The placeholder is as such
// nodes usually are (root:dialout 0660, the user not in dialout): a device the tool never
// opens gets no advice to join a group. The adapters' latency timers: the usual 16 ms, and
// one already as low as it goes.
SerialOs::PortListing EveryKindOfPort()
{
    // The positional initialisers run: number, device, reason left out, access, group,
    // description, system error. The last is given just for the two ports whose state comes with a
    // system message. Both listing tests compare complete output, so a change to any entry here
    // must be carried into both expected texts.
    SerialOs::PortListing listing;
    SerialOs::ListedPort usb{1, "/dev/ttyUSB0", LeftOut::No, PortAccess::Usable, "", {}};
    usb.description = {"0403", "6001", "FTDI", "FT232R USB UART", "A50285BI", "", 16u};
    SerialOs::ListedPort acm{2, "/dev/ttyACM0", LeftOut::No, PortAccess::NoPermission, "dialout", {}};
    // The quotes in the product name make the JSON test prove escaping. The empty manufacturer and
    // the absent latency timer must vanish from the output, not show up as blanks or nulls.
    acm.description = {"2341", "0043", "", "Arduino \"Uno\"", "", "", std::nullopt};
    SerialOs::ListedPort windows{7, "\\\\.\\COM7", LeftOut::No, PortAccess::Usable, "", {}};
    // With a name and no USB identifiers, the description is printed as the name alone.
    windows.description.name = "USB Serial Port (COM7)";
    windows.description.latencyTimerMs = 1;
    listing.ports = {
        usb,
        acm,
        {3, "/dev/ttyS4", LeftOut::No, PortAccess::NoPermission, "", {}},
        {4, "/dev/ttyUSB9", LeftOut::No, PortAccess::Missing, "", {}},
        {5, "/tmp/ports", LeftOut::No, PortAccess::Failed, "", {}, EISDIR},
        {6, "/dev/null", LeftOut::No, PortAccess::NotConfigurable, "", {}, ENOTTY},
        windows,
        {33, "/dev/ttyUSB32", LeftOut::BeyondRange, PortAccess::Usable, "", {}},
        {0, "/dev/ttyS0", LeftOut::Console, PortAccess::Usable, "", {}},
        {0, "/dev/ttyS1", LeftOut::Placeholder, PortAccess::NoPermission, "dialout", {}},
    };
    return listing;
}

struct Printed {
    std::string out;
    std::string err;
};

// Keeps the two streams apart, so a test can tell the listing from the notes that go beside it.
Printed PrintedListing(const SerialOs::PortListing& listing, bool json)
{
    std::ostringstream out;
    std::ostringstream err;
    PrintPortListing(listing, json, out, err);
    return {out.str(), err.str()};
}

TEST(PortListing, TextLinesUpOnePortALine)
{
    const Printed printed = PrintedListing(EveryKindOfPort(), false);
    // Columns are padded to their longest entry plus two blanks, counted in characters, not UTF-8
    // bytes: "dostępny" is 8 characters, the longest state 26, so 20 blanks follow. A line without
    // details ends right after its state. Being left out outranks access: COM33 is usable and
    // /dev/ttyS1 lacks permission, yet both show just the reason they were left out.
    EXPECT_EQ(printed.out,
              "COM1   /dev/ttyUSB0   dostępny                    USB 0403:6001 FTDI FT232R USB UART, nr seryjny A50285BI; "
              "opóźnienie adaptera (latency timer) 16 ms: każda odpowiedź przychodzi do 16 ms później, na czas pracy "
              "z portem program ustawia 1 ms\n"
              "COM2   /dev/ttyACM0   brak uprawnień              USB 2341:0043 Arduino \"Uno\"; dostęp daje grupa "
              "dialout: sudo usermod -aG dialout $USER, potem wyloguj się i zaloguj ponownie\n"
              "COM3   /dev/ttyS4     brak uprawnień              żadna grupa nie ma do niego dostępu: poproś "
              "administratora o uprawnienia\n"
              "COM4   /dev/ttyUSB9   brak urządzenia\n"
              "COM5   /tmp/ports     nie można otworzyć          to jest katalog\n"
              "COM6   /dev/null      to nie jest port szeregowy  to nie jest terminal\n"
              "COM7   \\\\.\\COM7       dostępny                    USB Serial Port (COM7); opóźnienie adaptera "
              "(latency timer) 1 ms\n"
              "COM33  /dev/ttyUSB32  pominięty: poza COM1–COM32\n"
              "-      /dev/ttyS0     pominięty: konsola systemu\n"
              "-      /dev/ttyS1     pominięty: bez układu UART\n");
    EXPECT_EQ(printed.err, "");
}

TEST(PortListing, JsonIsAnArrayOfTheSame)
{
    const Printed printed = PrintedListing(EveryKindOfPort(), true);
    // Compared as raw text, so key order and spacing are fixed as well. Keys without a value are
    // omitted, with two exceptions that are written as null: the group when permission is missing
    // and no group would help, and the port of a device numbered 0.
    EXPECT_EQ(printed.out,
              "[{\"port\": \"COM1\", \"device\": \"/dev/ttyUSB0\", \"state\": \"usable\", \"vendor_id\": \"0403\", "
              "\"product_id\": \"6001\", \"manufacturer\": \"FTDI\", \"product\": \"FT232R USB UART\", \"serial\": "
              "\"A50285BI\", \"latency_timer_ms\": 16}, "
              "{\"port\": \"COM2\", \"device\": \"/dev/ttyACM0\", \"state\": \"no_permission\", \"group\": \"dialout\", "
              "\"vendor_id\": \"2341\", \"product_id\": \"0043\", \"product\": \"Arduino \\\"Uno\\\"\"}, "
              "{\"port\": \"COM3\", \"device\": \"/dev/ttyS4\", \"state\": \"no_permission\", \"group\": null}, "
              "{\"port\": \"COM4\", \"device\": \"/dev/ttyUSB9\", \"state\": \"missing\"}, "
              "{\"port\": \"COM5\", \"device\": \"/tmp/ports\", \"state\": \"open_failed\", \"system_error\": " +
                  std::to_string(EISDIR) + ", \"error\": \"to jest katalog\"}, "
              "{\"port\": \"COM6\", \"device\": \"/dev/null\", \"state\": \"not_configurable\", \"system_error\": " +
                  std::to_string(ENOTTY) + ", \"error\": \"to nie jest terminal\"}, "
              "{\"port\": \"COM7\", \"device\": \"\\\\\\\\.\\\\COM7\", \"state\": \"usable\", \"name\": \"USB Serial Port "
              "(COM7)\", \"latency_timer_ms\": 1}, "
              "{\"port\": \"COM33\", \"device\": \"/dev/ttyUSB32\", \"state\": \"left_out\", \"left_out\": "
              "\"beyond_com32\"}, "
              "{\"port\": null, \"device\": \"/dev/ttyS0\", \"state\": \"left_out\", \"left_out\": \"console\"}, "
              "{\"port\": null, \"device\": \"/dev/ttyS1\", \"state\": \"left_out\", \"left_out\": \"placeholder\"}]\n");
    EXPECT_EQ(printed.err, "");
}

TEST(PortListing, NotesATableFromTheVariableAndAnEmptyOne)
{
    for (const bool json : {false, true}) {
        // The leading true marks the table as taken from the variable. Both notes go to stderr in
        // either format, which leaves stdout a valid empty array for a program that parses it.
        const Printed printed = PrintedListing({true, {}}, json);
        EXPECT_EQ(printed.out, json ? "[]\n" : "");
        EXPECT_EQ(printed.err, "Tabela portów z KASETRON_PORTS, nie z systemu.\nBrak portów szeregowych.\n");
    }
}

TEST(PortListing, PortsCommandListsTheVariablesTable)
{
    const std::string missing = "/nonexistent/ttyUSB0";
    LocksOnPorts locks(3, {});
    const std::string pty = locks.At(3).Path();
    // Declared after locks, so this table is the one the command sees: the lock's own path on COM3
    // and a missing device on COM5.
    PortMapping mapping({{3, pty}, {5, missing}});
    const CliOutcome outcome = RunCommandLine({"ports"});
    EXPECT_EQ(outcome.exitCode, ExitOk);
    // The lock's path can differ in length from run to run, so the padding is computed. Against
    // the 20 characters of the missing path, a path of 10 would get 10 extra blanks.
    const std::size_t width = std::max(pty.size(), missing.size());
    EXPECT_EQ(outcome.out, "COM3  " + pty + std::string(width - pty.size(), ' ') + "  dostępny\nCOM5  " + missing +
                               std::string(width - missing.size(), ' ') + "  brak urządzenia\n");
    EXPECT_EQ(outcome.err, "Tabela portów z KASETRON_PORTS, nie z systemu.\n");
}

// What `ports` calls each path, without opening any, is what the search's open would find:
// a folder does not open, and what is no terminal takes no line settings.
TEST_F(NoLockTest, PortsCallsOnlyATerminalUsable)
{
    ASSERT_TRUE(made);
    const std::string file = folder + "/ttyUSB0";
    std::ofstream(file).put('\n');
    const std::string fifo = folder + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    LocksOnPorts locks(6, {});
    // One path for each way a port can turn out, in port order, which is also the order of the
    // expected states below. The plain file, the FIFO and /dev/null are different kinds of node
    // but must all end as not_configurable.
    PortMapping mapping({{1, folder}, {2, file}, {3, fifo}, {4, "/dev/null"}, {5, "/nonexistent/ttyUSB0"},
                         {6, locks.At(6).Path()}});

    const CliOutcome outcome = RunCommandLine({"--json", "ports"});

    ASSERT_EQ(outcome.exitCode, ExitOk);
    std::vector<std::string> states;
    // A port without an "error" key contributes an empty string, which is why "missing " and
    // "usable " below end in a blank.
    for (const nlohmann::json& port : nlohmann::json::parse(outcome.out))
        states.push_back(port["state"].get<std::string>() + " " + port.value("error", ""));
    EXPECT_EQ(states, (std::vector<std::string>{"open_failed to jest katalog", "not_configurable to nie jest terminal",
                                                "not_configurable to nie jest terminal",
                                                "not_configurable to nie jest terminal", "missing ", "usable "}));
    // Listing a usable port must not send its lock anything, not even the identify request.
    EXPECT_TRUE(locks.At(6).Frames().empty());
}

}  // namespace
