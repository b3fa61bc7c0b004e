// The command-line companion: its arguments, and each operation against a virtual lock,
// checked by what it printed, its exit code and the frames the lock received.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "CliArgs.h"
#include "CliOutcome.h"
#include "CliRun.h"
#include "ComPorts.h"
#include "TempJournal.h"
#include "FirmwareImage.h"
#include "ImageFiles.h"
#include "Journal.h"
#include "Json.h"
#include "LockAction.h"
#include "LockFixture.h"
#include "P40Bank.h"
#include "StandInUpgradeSetting.h"
#include "VersionReport.h"

namespace {

namespace fs = std::filesystem;
using Kind = VirtualLockFaults::Kind;

// A settings file for --from or compare, removed with the test.
class SettingsFile {
public:
    // The name varies by process id alone. Test processes running side by side therefore keep
    // apart, but two of these objects alive in one process would share a path: the second would
    // overwrite the first's text, and the first to be destroyed would remove the file for both.
    // Keep to one at a time.
    explicit SettingsFile(const std::string& text)
        : path(fs::temp_directory_path() / ("kasetron-cli-settings-" + std::to_string(getpid()) + ".json"))
    {
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the text is on disk before the test hands the path to the command line. Binary mode
        // keeps the bytes as given.
        std::ofstream(path, std::ios::binary) << text;
    }
    // A file already gone is no error here: remove then just returns false.
    ~SettingsFile() { fs::remove(path); }
    // A copy would hold the same path, and its destructor would delete the file while the original
    // is still in use.
    SettingsFile(const SettingsFile&) = delete;
    SettingsFile& operator=(const SettingsFile&) = delete;

    std::string Path() const { return path.string(); }

private:
    fs::path path;
};

// A row's name, for ctest -R: the arguments with every other character than a letter or a
// digit as '_'.
std::string ArgumentsName(const std::vector<std::string>& arguments)
{
    // The arguments are joined without a separator, and GoogleTest wants a different name for each
    // row of a suite. {"write", "--t1", "256"} becomes write__t1256 and {"write", "--t1=256"}
    // becomes write__t1_256, so the equals sign alone tells them apart. Rows that differ just in
    // which punctuation they use would clash. The cast to unsigned char is needed because isalnum
    // is undefined for negative values, which the bytes of a Polish letter can be.
    std::string name;
    for (const std::string& argument : arguments)
        for (char c : argument)
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    // GoogleTest refuses an empty parameter name, and the row with no arguments at all would give
    // one.
    return name.empty() ? std::string("NoArguments") : name;
}

// Writes the row as it would be typed in a shell, so that a failed case can be repeated by hand.
// The PrintTo overloads of the cases that have no name of their own share it.
void PrintArguments(const std::vector<std::string>& arguments, std::ostream* out)
{
    *out << "kasetron-cli";
    for (const std::string& argument : arguments)
        *out << ' ' << argument;
}

// One command line and what the parser must make of it. In a row with valid false the operation
// and the mask are fillers that the test does not look at; in a valid row errorNames is the
// filler.
struct ParseCase {
    std::vector<std::string> arguments;
    bool valid;
    CliOperation operation;
    // Bit p-1 stands for port p: "3,5" sets bits 2 and 4, which is 0b10100. An empty optional
    // means that --ports was not given, which is different from a mask of 0.
    std::optional<std::uint32_t> portMask;
    std::string errorNames;  // what an invalid row's message must name
};

// GoogleTest finds this overload by the namespace of its argument, so it has to stay beside
// ParseCase. Without it a failure would show the row as raw bytes.
void PrintTo(const ParseCase& row, std::ostream* out)
{
    PrintArguments(row.arguments, out);
}

class CliParseTest : public ::testing::TestWithParam<ParseCase> {};

// A row is checked in one of two ways. An invalid one must give no request and a one-line message
// that contains errorNames; a valid one must give a request with the expected operation and port
// mask. Changes, file names and other flags are left to the separate tests below.
TEST_P(CliParseTest, AcceptsOnlyWhatTheWindowAccepts)
{
    const ParseCase& row = GetParam();
    const CliParse parsed = ParseCommandLine(row.arguments);
    // Has to be an assertion that stops the test: the lines after the branch dereference the
    // request, which is empty when a row that should be valid was refused.
    ASSERT_EQ(parsed.request.has_value(), row.valid) << parsed.error;
    if (!row.valid) {
        // A substring is enough, so a row can name just the option at fault, such as "--t1", or
        // spell out a longer part of the message. An invalid row needs some text here, because an
        // empty string is found in any message.
        EXPECT_NE(parsed.error.find(row.errorNames), std::string::npos) << parsed.error;
        EXPECT_EQ(parsed.error.find('\n'), std::string::npos) << "a usage error is one line";
        return;
    }
    EXPECT_EQ(parsed.request->operation, row.operation);
    EXPECT_EQ(parsed.request->portMask, row.portMask);
}

// No --ports: the search covers what the system does not advise against.
constexpr std::optional<std::uint32_t> All = std::nullopt;
// Fills the operation column of invalid rows, which return before it is compared. It is Help under
// another name, so it must not be used to mean "no operation" in a valid row.
constexpr CliOperation None = CliOperation::Help;
// The rows mark where a rule changes sides. Port 32 is the top bit, 1u << 31, while 0 and 33 are
// refused; "COM3,5,com7" mixes both spellings and gives bits 2, 4 and 6, or 0b1010100. 2024-02-29
// is a date and 2023-02-29 is not. A mistyped command gets a suggestion while it is close:
// "idntfy" lacks two letters of identify and is offered it, "dntfy" lacks three and is not. A new
// row must differ from the others in the name ArgumentsName gives it.
INSTANTIATE_TEST_SUITE_P(
    Cli, CliParseTest,
    ::testing::Values(ParseCase{{"identify"}, true, CliOperation::Identify, All, ""},
                      ParseCase{{"--ports", "3,5", "read"}, true, CliOperation::Read, 0b10100, ""},
                      ParseCase{{"identify", "--ports", "32"}, true, CliOperation::Identify, 1u << 31, ""},
                      ParseCase{{"write", "--t1", "0", "--t2", "255", "--n", "3"}, true, CliOperation::Write, All, ""},
                      ParseCase{{"enrol-cards", "--json", "--trace"}, true, CliOperation::EnrolCards, All, ""},
                      ParseCase{{"--no-upgrade", "standard"}, true, CliOperation::Standard, All, ""},
                      ParseCase{{"--help"}, true, CliOperation::Help, All, ""},
                      ParseCase{{"ports", "--json"}, true, CliOperation::Ports, All, ""},
                      ParseCase{{"--version"}, true, CliOperation::Version, All, ""},
                      ParseCase{{"--json", "--version"}, true, CliOperation::Version, All, ""},
                      ParseCase{{"ports", "--n", "2"}, false, None, 0, "write"},
                      ParseCase{{"identify", "read"}, false, None, 0, "drugie polecenie read po identify"},
                      ParseCase{{"read", "read"}, false, None, 0, "drugie polecenie read po read"},
                      ParseCase{{"--version", "identify"}, false, None, 0, "drugie polecenie identify po --version"},
                      ParseCase{{"identify", "--version"}, false, None, 0, "drugie polecenie --version po identify"},
                      ParseCase{{"--version", "ports"}, false, None, 0, "drugie polecenie ports po --version"},
                      ParseCase{{"ports", "--trace"}, false, None, 0, "ports nie przyjmuje opcji --trace"},
                      ParseCase{{"--no-upgrade", "ports"}, false, None, 0, "ports nie przyjmuje opcji --no-upgrade"},
                      ParseCase{{"--ports", "3", "ports"}, false, None, 0, "ports nie przyjmuje opcji --ports"},
                      ParseCase{{"--version", "--no-upgrade"}, false, None, 0, "--version nie przyjmuje opcji --no-upgrade"},
                      ParseCase{{"--trace", "--version"}, false, None, 0, "--version nie przyjmuje opcji --trace"},
                      ParseCase{{"--version", "--ports", "5"}, false, None, 0, "--version nie przyjmuje opcji --ports"},
                      ParseCase{{}, false, None, 0,
                                "brak polecenia (identify, read, write, standard, restore, compare, enrol-cards, "
                                "journal, ports, doctor); --help"},
                      ParseCase{{"--ports=3,5", "read"}, true, CliOperation::Read, 0b10100, ""},
                      ParseCase{{"--ports", "COM3", "identify"}, true, CliOperation::Identify, 0b100, ""},
                      ParseCase{{"--ports", "COM3,5,com7", "identify"}, true, CliOperation::Identify, 0b1010100, ""},
                      ParseCase{{"doctor", "--ports=COM32"}, true, CliOperation::Doctor, 1u << 31, ""},
                      ParseCase{{"--ports", "COM0", "identify"}, false, None, 0, "--ports"},
                      ParseCase{{"--ports", "COM33", "identify"}, false, None, 0, "--ports"},
                      ParseCase{{"--ports", "COM", "identify"}, false, None, 0, "--ports"},
                      ParseCase{{"--ports", "COMA3", "identify"}, false, None, 0, "--ports"},
                      ParseCase{{"--ports=", "identify"}, false, None, 0, "--ports"},
                      ParseCase{{"write", "--t1="}, false, None, 0, "--t1 wymaga liczby 0..255"},
                      ParseCase{{"write", "--t1=256"}, false, None, 0, "--t1 wymaga liczby 0..255"},
                      ParseCase{{"--json=yes", "identify"}, false, None, 0, "--json nie przyjmuje wartości"},
                      ParseCase{{"write", "--door-sensor-open=1"}, false, None, 0,
                                "--door-sensor-open nie przyjmuje wartości"},
                      ParseCase{{"--frobnicate=1", "identify"}, false, None, 0, "nieznana opcja --frobnicate; --help"},
                      ParseCase{{"write"}, false, None, 0, "write wymaga pola do zmiany (np. --t1 50) albo --from PLIK"},
                      ParseCase{{"write", "--json", "--no-verify"}, false, None, 0, "write wymaga pola do zmiany"},
                      ParseCase{{"write", "--door-sensor-open", "--door-sensor-closed"}, false, None, 0,
                                "--door-sensor-open i --door-sensor-closed wykluczają się; podaj jedno"},
                      ParseCase{{"write", "--presence-no", "--t1", "5", "--presence-nc"}, false, None, 0,
                                "--presence-no i --presence-nc wykluczają się; podaj jedno"},
                      ParseCase{{"write", "--presence-nc", "--presence-nc"}, true, CliOperation::Write, All, ""},
                      ParseCase{{"journal", "--where", "--csv"}, false, None, 0, "journal --where nie przyjmuje opcji --csv"},
                      ParseCase{{"journal", "--device", "41", "--where"}, false, None, 0,
                                "journal --where nie przyjmuje opcji --device"},
                      ParseCase{{"journal", "--where", "--since=2024-05-01"}, false, None, 0,
                                "journal --where nie przyjmuje opcji --since"},
                      ParseCase{{"journal", "--where", "--json"}, true, CliOperation::JournalList, All, ""},
                      ParseCase{{"doctor", "--no-upgrade"}, false, None, 0, "doctor nie przyjmuje opcji --no-upgrade"},
                      ParseCase{{"--trace", "doctor", "--ports", "2"}, true, CliOperation::Doctor, 0b10, ""},
                      ParseCase{{"--ports", "0", "identify"}, false, None, 0, "--ports"},
                      ParseCase{{"--ports", "33", "identify"}, false, None, 0, "--ports"},
                      ParseCase{{"--ports", "3,", "identify"}, false, None, 0, "--ports"},
                      ParseCase{{"identify", "--ports"}, false, None, 0, "--ports"},
                      ParseCase{{"write", "--t1", "256"}, false, None, 0, "--t1"},
                      ParseCase{{"write", "--t3", "-1"}, false, None, 0, "--t3"},
                      ParseCase{{"write", "--t2", "12a"}, false, None, 0, "--t2"},
                      ParseCase{{"write", "--n", "0"}, false, None, 0, "--n"},
                      ParseCase{{"write", "--n", "4"}, false, None, 0, "--n"},
                      ParseCase{{"read", "--t1", "5"}, false, None, 0, "write"},
                      ParseCase{{"restore", "20240501-102233123-4f9a2c", "--other-lock"}, true,
                                CliOperation::Restore, All, ""},
                      ParseCase{{"write", "--from", "a.json", "--other-lock"}, true, CliOperation::Write, All, ""},
                      ParseCase{{"read", "--json", "--cards"}, true, CliOperation::Read, All, ""},
                      ParseCase{{"help"}, true, CliOperation::Help, All, ""},
                      ParseCase{{"compare", "lock.json", "--ports", "3"}, true, CliOperation::Compare, 0b100, ""},
                      ParseCase{{"write", "--from", "lock.json", "--no-verify"}, true, CliOperation::Write, All, ""},
                      ParseCase{{"journal", "--device", "0x41", "--since", "2024-02-29", "--csv"}, true,
                                CliOperation::JournalList, All, ""},
                      ParseCase{{"restore"}, false, None, 0, "restore wymaga identyfikatora"},
                      ParseCase{{"compare", "--json"}, false, None, 0, "compare wymaga pliku"},
                      ParseCase{{"compare", "a", "b"}, false, None, 0, "compare przyjmuje jeden plik: b"},
                      ParseCase{{"restore", "id1", "id2"}, false, None, 0,
                                "restore przyjmuje jeden identyfikator zapisu: id2"},
                      ParseCase{{"indentify"}, false, None, 0, "nieznane polecenie: indentify (może identify?)"},
                      ParseCase{{"--json", "idnetify"}, false, None, 0, "nieznane polecenie: idnetify (może identify?)"},
                      ParseCase{{"Read"}, false, None, 0, "nieznane polecenie: Read (może read?)"},
                      ParseCase{{"jurnal", "--where"}, false, None, 0, "nieznane polecenie: jurnal (może journal?)"},
                      ParseCase{{"standrd"}, false, None, 0, "nieznane polecenie: standrd (może standard?)"},
                      ParseCase{{"idntfy"}, false, None, 0, "nieznane polecenie: idntfy (może identify?)"},
                      ParseCase{{"dntfy"}, false, None, 0, "nieznane polecenie: dntfy; --help"},
                      ParseCase{{"frobnicate"}, false, None, 0, "nieznane polecenie: frobnicate; --help"},
                      ParseCase{{"read", "now"}, false, None, 0, "nieznane polecenie: now; --help"},
                      ParseCase{{"help", "--trace"}, false, None, 0, "help nie przyjmuje opcji --trace"},
                      ParseCase{{"help", "read"}, false, None, 0, "drugie polecenie read po help"},
                      ParseCase{{"standard", "--from", "a.json"}, false, None, 0, "standard nie przyjmuje opcji --from"},
                      ParseCase{{"restore", "20240501-102233123-4f9a2c", "--from", "a.json"}, false, None, 0,
                                "restore nie przyjmuje opcji --from"},
                      ParseCase{{"write", "--other-lock"}, false, None, 0, "write nie przyjmuje opcji --other-lock bez --from"},
                      ParseCase{{"write", "--t1", "5", "--other-lock"}, false, None, 0,
                                "write nie przyjmuje opcji --other-lock bez --from"},
                      ParseCase{{"standard", "--other-lock"}, false, None, 0, "standard nie przyjmuje opcji --other-lock"},
                      ParseCase{{"read", "--cards"}, false, None, 0, "--cards tylko z read --json"},
                      ParseCase{{"identify", "--json", "--cards"}, false, None, 0, "identify nie przyjmuje opcji --cards"},
                      ParseCase{{"write", "--json", "--t1", "5", "--cards"}, false, None, 0,
                                "write nie przyjmuje opcji --cards"},
                      ParseCase{{"read", "--no-verify"}, false, None, 0, "read nie przyjmuje opcji --no-verify"},
                      ParseCase{{"compare", "a.json", "--from", "b.json"}, false, None, 0,
                                "compare nie przyjmuje opcji --from"},
                      ParseCase{{"write", "--from"}, false, None, 0, "--from"},
                      ParseCase{{"read", "--where"}, false, None, 0, "read nie przyjmuje opcji --where"},
                      ParseCase{{"journal", "--trace"}, false, None, 0, "journal nie przyjmuje opcji --trace"},
                      ParseCase{{"journal", "--json", "--csv"}, false, None, 0, "--json albo --csv"},
                      ParseCase{{"journal", "--csv", "--json"}, false, None, 0, "--json albo --csv"},
                      ParseCase{{"journal", "--device", "12345"}, false, None, 0, "--device"},
                      ParseCase{{"journal", "--since", "2023-02-29"}, false, None, 0, "--since"}),
    [](const auto& info) { return ArgumentsName(info.param.arguments); });

// The options that only change what an operation does reach the request.
TEST(CliParse, CardsAndOtherLockReachTheRequest)
{
    // Each flag is looked at with its option and without it, so a field that is stuck at either
    // value fails one of the pair.
    EXPECT_TRUE(ParseCommandLine({"read", "--json", "--cards"}).request->cards);
    EXPECT_FALSE(ParseCommandLine({"read", "--json"}).request->cards);
    EXPECT_TRUE(ParseCommandLine({"write", "--from", "a.json", "--other-lock"}).request->otherLock);
    EXPECT_FALSE(ParseCommandLine({"write", "--from", "a.json"}).request->otherLock);
}

// "--t1=50" is "--t1 50", for every option that takes a value.
TEST(CliParse, AValueAfterAnEqualsSignIsTheOptionsOwn)
{
    // Splitting has to stop at the first equals sign: "--from=a=b.json" names the file "a=b.json".
    // A split at the last one would look for an option called "--from=a".
    const CliParse write = ParseCommandLine({"write", "--t1=50", "--n=2", "--from=a=b.json"});
    ASSERT_TRUE(write.request) << write.error;
    EXPECT_EQ(write.request->changes.t1, 50);
    EXPECT_EQ(write.request->changes.n, 2);
    EXPECT_EQ(write.request->settingsFile, "a=b.json");
    const CliParse journal = ParseCommandLine({"journal", "--device=0041", "--since=2024-05-01"});
    ASSERT_TRUE(journal.request) << journal.error;
    // The device word is read as hexadecimal without needing a 0x prefix: "0041" is 0x41, which is
    // 65 and not 41.
    EXPECT_EQ(journal.request->journalFilter.deviceWord, 0x41);
    EXPECT_EQ(journal.request->journalFilter.since, "2024-05-01");
}

// ---- errors as a script reads them ----

struct UsageErrorCase {
    // One refused command line and the exact text of both streams. Here the whole output is
    // compared, unlike in ParseCase, because scripts depend on its form.
    std::vector<std::string> arguments;
    std::string out;  // standard output: JSON under --json, nothing otherwise
    std::string err;
};

void PrintTo(const UsageErrorCase& row, std::ostream* out)
{
    PrintArguments(row.arguments, out);
}

class CliUsageErrorTest : public ::testing::TestWithParam<UsageErrorCase> {};

// A script that asked for JSON finds why there are no results on standard output, wherever
// its --json stood; the person at the terminal still reads the line on stderr.
TEST_P(CliUsageErrorTest, UnderJsonTheErrorIsJsonOnStandardOutputToo)
{
    // The parser has to report json even when it refuses the arguments. In the row {"write",
    // "--t1", "300", "--json"} the flag stands after the value that is refused, so giving up at
    // the first error without looking further would lose it.
    const CliParse parsed = ParseCommandLine(GetParam().arguments);
    ASSERT_FALSE(parsed.request);
    std::ostringstream out;
    std::ostringstream err;
    // ReportError hands back the code it was given, so a caller can report and return in one step.
    EXPECT_EQ(ReportError(parsed.error, ExitUsage, parsed.json, out, err), ExitUsage);
    EXPECT_EQ(out.str(), GetParam().out);
    EXPECT_EQ(err.str(), GetParam().err);
}

INSTANTIATE_TEST_SUITE_P(
    Cli, CliUsageErrorTest,
    ::testing::Values(
        UsageErrorCase{{"--json", "indentify"},
                       "{\"error\": \"nieznane polecenie: indentify (mo\\u017ce identify?)\", \"exit\": 2}\n",
                       "kasetron-cli: nieznane polecenie: indentify (może identify?)\n"},
        UsageErrorCase{{"write", "--t1", "300", "--json"},
                       "{\"error\": \"--t1 wymaga liczby 0..255\", \"exit\": 2}\n",
                       "kasetron-cli: --t1 wymaga liczby 0..255\n"},
        UsageErrorCase{{"journal", "--json", "--csv"}, "{\"error\": \"--json albo --csv, nie oba\", \"exit\": 2}\n",
                       "kasetron-cli: --json albo --csv, nie oba\n"},
        UsageErrorCase{{"indentify"}, "", "kasetron-cli: nieznane polecenie: indentify (może identify?)\n"}),
    [](const auto& info) { return ArgumentsName(info.param.arguments); });

TEST(CliJson, AnErrorIsOneObjectWithTheTextAndTheExitCode)
{
    // The quotes inside the text must be escaped, or the parse itself would throw. Comparing
    // parsed values leaves spacing and key order free, and also pins ExitNoLock to 3, the number
    // scripts see.
    const nlohmann::json error = nlohmann::json::parse(JsonError("brak \"Zamka\"", ExitNoLock));
    EXPECT_EQ(error, (nlohmann::json{{"error", "brak \"Zamka\""}, {"exit", 3}}));
}

TEST(CliOutputLost, TheLineSaysWhetherTheLockWasActedOn)
{
    // Restore stands for the operations that reach a lock: the user must learn that it has already
    // happened, so as not to run it again just because its output was lost.
    EXPECT_EQ(OutputLostText(CliOperation::Restore), "wyniki nie zostały zapisane na standardowe wyjście (pełny dysk, "
                                                     "zamknięty potok); operacja na Zamku została wykonana");
    // These four do their work without a lock, so the message must not claim that one was acted
    // on. Looking for the word "Zamku" is enough to catch the clause added for Restore.
    for (const CliOperation operation : {CliOperation::Help, CliOperation::Ports, CliOperation::Version,
                                         CliOperation::JournalList})
        EXPECT_EQ(OutputLostText(operation).find("Zamku"), std::string::npos);
}

TEST(CliRun, HelpPrintsTheUsage)
{
    const CliOutcome outcome = RunCommandLine({"help"});
    EXPECT_EQ(outcome.exitCode, ExitOk);
    EXPECT_EQ(outcome.out, CliUsage);
    EXPECT_EQ(outcome.err, "");
}

// KASETRON_JOURNAL for one test; the journal goes back to off after it, never to the user's.
class JournalVariable {
public:
    // The last argument makes setenv replace a value that is already there. The environment
    // belongs to the whole process, so the object has to be created before the command runs and
    // live until it is done.
    explicit JournalVariable(const std::string& value) { setenv(Journal::JournalVariable, value.c_str(), 1); }
    // The earlier value is not saved, so these objects do not nest: when an inner one ends, the
    // outer one's path is gone too.
    ~JournalVariable() { setenv(Journal::JournalVariable, "", 1); }
    JournalVariable(const JournalVariable&) = delete;
    JournalVariable& operator=(const JournalVariable&) = delete;
};

TEST(CliJournalWhere, UnderJsonThePathIsAnObject)
{
    const std::string path = "/tmp/kasetron-dziennik-\xC5\xBC/journal.jsonl";
    const JournalVariable journal(path);
    const CliOutcome outcome = RunCommandLine({"journal", "--where", "--json"});
    EXPECT_EQ(outcome.exitCode, ExitOk);
    EXPECT_EQ(outcome.out, "{\"journal\": \"/tmp/kasetron-dziennik-\\u017c/journal.jsonl\"}\n");
    EXPECT_EQ(nlohmann::json::parse(outcome.out)["journal"], path);
}

// Options for a virtual lock whose settings are given as hexadecimal text. std::copy checks no
// bounds, so the text must not hold more bytes than the settings have room for; a shorter text
// would leave the remaining bytes at their defaults.
VirtualLockOptions LockWithSettings(const std::string& settings)
{
    VirtualLockOptions options;
    const auto bytes = Bytes(settings);
    std::copy(bytes.begin(), bytes.end(), options.state.settings.begin());
    // The two cards look different on purpose. Card 1 counts upwards, so bytes in the wrong order
    // show; card 2 repeats one value that card 1 lacks, so swapped cards show as well.
    options.state.card1 = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    options.state.card2.fill(0xAB);
    return options;
}

TEST(CliRun, IdentifyPrintsPortWithDeviceVersionAndDeviceWord)
{
    LocksOnPorts locks{Com3, {}};
    const std::string device = locks.At(Com3).Path();
    const CliOutcome text = RunCommandLine({"identify"});
    EXPECT_EQ(text.exitCode, ExitOk);
    EXPECT_EQ(text.out, "Port: COM3 (" + device + ")\nZamek R40/Bank, firmware: 3.2\nSłowo urządzenia: 0x0041\n");

    const CliOutcome json = RunCommandLine({"identify", "--json"});
    // The device word is the same number in both forms, but the text prints it in hexadecimal,
    // 0x0041, and the JSON as a decimal number, 65, since JSON has no hexadecimal.
    EXPECT_EQ(json.out, "{\"port\": \"COM3\", \"device\": \"" + device +
                            "\", \"version\": \"3.2\", \"firmware\": 2, \"device_word\": 65}\n");
}

// Every operation that names the lock's port names its device beside it.
class CliDeviceNameTest : public ::testing::TestWithParam<std::vector<std::string>> {};

// Runs each operation twice against one lock, first as text and then with --json added, so an
// operation in this list must also succeed when it is repeated. Just the start of each output is
// compared; what follows differs from one operation to the next.
TEST_P(CliDeviceNameTest, TheLocksPortComesWithItsDevice)
{
    LocksOnPorts locks{Com3, {}};
    const std::string device = locks.At(Com3).Path();
    const CliOutcome text = RunCommandLine(GetParam());
    ASSERT_EQ(text.exitCode, ExitOk) << text.err;
    EXPECT_EQ(text.out.substr(0, text.out.find('\n')), "Port: COM3 (" + device + ")");

    std::vector<std::string> withJson = GetParam();
    withJson.push_back("--json");
    const CliOutcome json = RunCommandLine(withJson);
    ASSERT_EQ(json.exitCode, ExitOk) << json.err;
    // rfind with position 0 can match nowhere but at the very start, which makes this a check that
    // the object begins with the port and then the device.
    EXPECT_EQ(json.out.rfind("{\"port\": \"COM3\", \"device\": \"" + device + "\", ", 0), 0u) << json.out;
}

// identify is not among the rows because the test above compares its whole output, port and device
// included.
INSTANTIATE_TEST_SUITE_P(Cli, CliDeviceNameTest,
                         ::testing::Values(std::vector<std::string>{"read"},
                                           std::vector<std::string>{"write", "--t1", "5"},
                                           std::vector<std::string>{"standard"},
                                           std::vector<std::string>{"enrol-cards"}),
                         [](const auto& info) { return ArgumentsName(info.param); });

TEST(CliRun, ReadShowsTheRecordAsTheWindowDoes)
{
    // Traced through the expected fields: FF has both flag bits set, so the sensor is open and
    // presence is NC. 1E is 30, shown as 3,0 sek, so T1 counts tenths of a second. 06 is shown as
    // 1min 00sek and 0C, which is 12, as 2min 00sek, so T2 and T3 count tens of seconds. N is 00,
    // outside 1…3, and becomes null instead of a made-up number.
    LocksOnPorts locks{Com3, LockWithSettings("FF 1E 06 0C 00 12 34 56")};
    const CliOutcome outcome = RunCommandLine({"read", "--json", "--cards"});
    EXPECT_EQ(outcome.exitCode, ExitOk);
    for (const char* expected :
         {"\"door_sensor_open\": true", "\"presence_nc\": true", "\"t1\": 30", "\"t1_readout\": \"= 3,0 sek\"",
          "\"t2\": 6", "\"t2_readout\": \"= 1min 00sek\"", "\"t3_readout\": \"= 2min 00sek\"", "\"n\": null",
          "\"card1\": \"00010203040506070809\"", "\"card2\": \"ABABABABABABABABABAB\"",
          "\"settings_bytes\": \"FF 1E 06 0C 00 12 34 56\""})
        EXPECT_NE(outcome.out.find(expected), std::string::npos) << expected << " in " << outcome.out;

    // A profile to pass around carries no card, in any form, unless asked.
    const CliOutcome profile = RunCommandLine({"read", "--json"});
    // Needed before the loop below: a run that failed and printed nothing would pass each check
    // that something is absent.
    EXPECT_EQ(profile.exitCode, ExitOk);
    // Looks for the field names, for the values as the cards are printed and for "AB AB", the
    // spaced form that settings_bytes uses, so that card bytes cannot slip out as part of a raw
    // dump either.
    for (const char* card : {"card1", "card2", "00010203040506070809", "ABABABABABABABABABAB", "AB AB"})
        EXPECT_EQ(profile.out.find(card), std::string::npos) << card << " in " << profile.out;
}

TEST(CliRun, WriteChangesOneFieldAndKeepsEveryOtherBit)
{
    // The flags, N and the last three bytes are values a careless rebuild from known fields would
    // lose: FF holds more than the two known flag bits, and N is 00, which no option can give.
    LocksOnPorts locks{Com3, LockWithSettings("FF 1E 06 0C 00 12 34 56")};
    const CliOutcome outcome = RunCommandLine({"write", "--t1", "50"});
    EXPECT_EQ(outcome.exitCode, ExitOk) << outcome.err;
    // The flag bits the window has no box for, an N out of 1…3 and bytes 5–7 stay as the lock
    // holds them: only T1's byte changes.
    const auto expected = Bytes("FF 32 06 0C 00 12 34 56");
    const auto state = locks.At(Com3).State();
    // This form of std::equal takes its length from the lock's settings and trusts that expected
    // has at least as many bytes, so both must stay the same size.
    EXPECT_TRUE(std::equal(state.settings.begin(), state.settings.end(), expected.begin()));
    // The whole sequence of commands is compared, so an additional write or a missing read fails
    // here even if the final settings are right.
    EXPECT_EQ(CommandsReceived(locks.At(Com3)), ReadWriteReadBack);
}

// The lock is read before the write even when every field is given: the journal keeps what
// the write replaced.
TEST(CliRun, WriteWithEveryFieldGivenSendsThemAll)
{
    LocksOnPorts locks{Com3, {}};
    const CliOutcome outcome = RunCommandLine({"write", "--door-sensor-open", "--presence-no", "--t1", "7", "--t2", "255",
                                    "--t3", "0", "--n", "2"});
    EXPECT_EQ(outcome.exitCode, ExitOk);
    EXPECT_EQ(CommandsReceived(locks.At(Com3)), ReadWriteReadBack);
    // 32 characters are the first 11 bytes: 11 pairs of digits and 10 spaces. 00 0D is 13, the
    // length of the whole frame, and 4B is the write command. Flags 01 mean sensor open with
    // presence NO, then come T1 7, T2 255 as FF, T3 0 and N 2. The last two bytes of the frame are
    // left out of the comparison.
    EXPECT_EQ(Hex(LastWriteOf(locks.At(Com3))).substr(0, 32), "00 0D 4B 01 07 FF 00 02 FF FF FF");
}

// Every option given wins over the file's field, each on its own.
TEST(CliRun, WriteFromAFileTakesEveryOptionGivenOverTheFile)
{
    LocksOnPorts locks{Com3, {}};
    // Each value in the file differs from the one given as an option, so a field wrongly taken
    // from the file would show in the frame.
    const SettingsFile file(
        R"({"door_sensor_open": false, "presence_nc": false, "t1": 50, "t2": 90, "t3": 20, "n": 3})");
    const CliOutcome outcome = RunCommandLine({"write", "--from", file.Path(), "--door-sensor-open", "--presence-nc",
                                               "--t1", "7", "--t2", "8", "--t3", "9", "--n", "2"});
    EXPECT_EQ(outcome.exitCode, ExitOk) << outcome.err;
    // The flags are 03: bit 0 for the open door sensor and bit 1 for presence NC, where the file
    // had both false. 07 08 09 02 are T1, T2, T3 and N as the options gave them.
    EXPECT_EQ(Hex(LastWriteOf(locks.At(Com3))), Hex(Frame(CmdWriteSettings, Bytes("03 07 08 09 02 FF FF FF"))));
}

TEST(CliRun, StandardAndEnrolSendTheirFrames)
{
    LocksOnPorts locks{Com3, {}};
    EXPECT_EQ(RunCommandLine({"standard"}).exitCode, ExitOk);
    // The standard settings in bytes: flags clear, T1 0x28 or 40, T2 0x3C or 60, T3 0x12 or 18,
    // and N 1. In the units the readouts use, that is 4 seconds, 10 minutes and 3 minutes.
    EXPECT_EQ(LastWriteOf(locks.At(Com3)), Frame(CmdWriteSettings, Bytes("00 28 3C 12 01 FF FF FF")));

    EXPECT_EQ(RunCommandLine({"enrol-cards"}).exitCode, ExitOk);
    // Looks at the last frame the lock received, so nothing may follow the enrolment command. The
    // first two bytes give the length, five for the whole frame, and 53 is the command.
    EXPECT_EQ(Hex(locks.At(Com3).Frames().back().bytes), "00 05 53 32 AD");
    EXPECT_TRUE(locks.At(Com3).State().cardEnrolmentEnabled);
}

TEST(CliRun, NoLockAndCommunicationErrorHaveTheirOwnExitCodes)
{
    {
        // The inner block ends the empty mapping before a lock is put on COM3 below. With no port
        // mapped, the message adds a second line with advice about the cable, and standard output
        // stays empty.
        PortMapping nothing({});
        const CliOutcome outcome = RunCommandLine({"identify"});
        EXPECT_EQ(outcome.exitCode, ExitNoLock);
        EXPECT_EQ(outcome.err, "Brak połączenia z Zamkiem.\nŻaden ze sprawdzonych portów nie istnieje — podłącz kabel "
                               "lub adapter USB–RS-232 do komputera\n");
        EXPECT_TRUE(outcome.out.empty());
    }
    LocksOnPorts locks{Com3, {}};
    // The lock answers identification as usual and refuses just the settings write, so the failure
    // comes from the operation and not from the search.
    VirtualLockFault refuse;
    refuse.kind = Kind::Nak;
    refuse.command = CmdWriteSettings;
    locks.At(Com3).AddFault(refuse);
    const CliOutcome outcome = RunCommandLine({"standard"});
    EXPECT_EQ(outcome.exitCode, ExitCommError);
    EXPECT_EQ(outcome.err, "Błąd komunikacji z Zamkiem.\nZapis konfiguracji (4B): Zamek odmówił (NAK)\n");
    // A count of one shows that a refused write is not sent again.
    EXPECT_EQ(locks.At(Com3).CountFrames(CmdWriteSettings), 1);
}

// Ports 1, 2 and 4 surround the lock on COM3. The exit code alone could also come from a lock that
// was found and then dropped; the count of zero identify frames shows that its port was not asked
// at all.
TEST(CliRun, PortsLimitTheScan)
{
    LocksOnPorts locks{Com3, {}};
    EXPECT_EQ(RunCommandLine({"identify", "--ports", "1,2,4"}).exitCode, ExitNoLock);
    EXPECT_EQ(locks.At(Com3).CountFrames(CmdIdentify), 0);
}

TEST(CliRun, TracePrintsEveryFrameSentAndReceived)
{
    LocksOnPorts locks{Com3, {}};
    const CliOutcome outcome = RunCommandLine({"--trace", "read"});
    EXPECT_EQ(outcome.exitCode, ExitOk);
    std::istringstream lines(outcome.err);
    std::vector<std::string> frames;
    // Cuts each line of stderr after " ms ", because the time before it changes from run to run,
    // and keeps the arrow and the bytes.
    for (std::string line; std::getline(lines, line);)
        frames.push_back(line.substr(line.find(" ms ") + 4));
    // Four frames are two exchanges, identification and then the settings, each a request and its
    // reply. The assertion also guards the indexes below.
    ASSERT_EQ(frames.size(), 4u) << outcome.err;
    EXPECT_EQ(frames[0], "-> 00 05 4D B2 A5");
    // For the replies, the arrow and the length bytes are compared: 00 0A is a frame of 10 bytes
    // and 00 20 one of 32. What they carry depends on the virtual lock's state.
    EXPECT_EQ(frames[1].substr(0, 8), "<- 00 0A");
    EXPECT_EQ(frames[2], "-> 00 05 6B 33 7F");
    EXPECT_EQ(frames[3].substr(0, 8), "<- 00 20");
}

// A build with the stand-in says so as its packages do: "3.2.0+standin".
const std::string ProgramVersion = std::string(KASETRON_PROJECT_VERSION) + (KASETRON_IMAGE_IS_STANDIN ? "+standin" : "");
// Compared with the end of the report character by character, final line break included, so a
// change to the wording in the program has to be repeated here.
constexpr const char* StandInLine =
    "To zastępczy obraz firmware, tylko do testów: Zamek z nim nie działa. Program wysyła go tylko przy "
    "KASETRON_STANDIN_UPGRADE=1.\n";

TEST(CliVersion, NamesTheProgramAndTheBuiltInImage)
{
    const std::string size = std::to_string(BuiltInImage().size());
    const CliOutcome text = RunCommandLine({"--version"});
    EXPECT_EQ(text.exitCode, ExitOk);
    EXPECT_EQ(text.out, "kasetron-cli " + ProgramVersion + "\n" + "Obraz firmware: 3.2 (numer wersji 2), " + size +
                            " bajtów\n" + "SHA-256: " + KASETRON_IMAGE_SHA256 + "\n" +
                            (KASETRON_IMAGE_IS_STANDIN ? StandInLine : ""));

    const CliOutcome json = RunCommandLine({"--version", "--json"});
    EXPECT_EQ(json.out, "{\"version\": \"" + ProgramVersion +
                            "\", \"image_version\": \"3.2\", \"image_firmware\": 2, \"image_bytes\": " + size +
                            ", \"image_sha256\": \"" + KASETRON_IMAGE_SHA256 + "\", \"image_valid\": true" +
                            ", \"image_standin\": " + (KASETRON_IMAGE_IS_STANDIN ? "true" : "false") + "}\n");
    EXPECT_TRUE(text.err.empty() && json.err.empty());
}

// Whatever the build carries, the report tells the stand-in by its bytes, not by its figures.
TEST(CliVersion, SaysWhetherTheImageIsTheStandIn)
{
    const std::string version = KASETRON_PROJECT_VERSION;
    std::ostringstream standIn;
    // The image is passed in directly instead of being taken from the build, so one build can test
    // both answers. The suffix has to appear in the first line and the notice at the very end,
    // after the figures.
    PrintVersion(StandInImage(), false, standIn);
    EXPECT_EQ(standIn.str().substr(0, standIn.str().find('\n')), "kasetron-cli " + version + "+standin");
    EXPECT_TRUE(standIn.str().ends_with(StandInLine)) << standIn.str();
    std::ostringstream other;
    PrintVersion(AnotherImage(), false, other);
    // The first line is compared to its end, so a "+standin" left on an ordinary image would fail.
    EXPECT_EQ(other.str().substr(0, other.str().find('\n')), "kasetron-cli " + version);
    EXPECT_EQ(other.str().find("zastępczy"), std::string::npos) << other.str();

    std::ostringstream standInJson;
    PrintVersion(StandInImage(), true, standInJson);
    const auto standInReport = nlohmann::json::parse(standInJson.str());
    EXPECT_EQ(standInReport["version"], version + "+standin");
    EXPECT_EQ(standInReport["image_standin"], true);
    std::ostringstream otherJson;
    PrintVersion(AnotherImage(), true, otherJson);
    const auto otherReport = nlohmann::json::parse(otherJson.str());
    EXPECT_EQ(otherReport["version"], version);
    EXPECT_EQ(otherReport["image_standin"], false);
}

// A build with a broken image file (the build only warns) says so beside its figures.
TEST(CliVersion, SaysWhenTheImageIsInvalid)
{
    // Four bytes are enough to yield version 7, shown as 3.7, and a size of 4. The report must go
    // on printing such figures for an image that fails its check, with the complaint on a line of
    // its own.
    const std::vector<std::uint8_t> broken = {0x08, 0xE8, 0x07, 0x00};
    std::ostringstream text;
    PrintVersion(broken, false, text);
    EXPECT_NE(text.str().find("Obraz firmware: 3.7 (numer wersji 7), 4 bajtów\n"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("\nObraz firmware jest nieprawidłowy"), std::string::npos) << text.str();
    std::ostringstream json;
    PrintVersion(broken, true, json);
    EXPECT_NE(json.str().find("\"image_valid\": false"), std::string::npos) << json.str();
}

// The built-in image with its last byte gone: still version 2, but it fails its check.
std::vector<std::uint8_t> BrokenImage()
{
    // A copy, because the built-in image is shared by the other tests and must keep its last byte.
    std::vector<std::uint8_t> image(BuiltInImage().begin(), BuiltInImage().end());
    image.pop_back();
    return image;
}

// As in the window the operation goes on without the upgrade, but the lock is left on its old
// firmware, and the exit code says so.
TEST(CliUpgrade, ABrokenImageIsReportedAndTheOperationGoesOn)
{
    // Created before the run so that its record lands in a journal of this test's own, where the
    // single entry can be counted.
    const TempJournal journal;
    LocksOnPorts locks{Com3, LockAwaitingUpgrade(BuiltInImage())};
    const CliParse parsed = ParseCommandLine({"read"});
    std::ostringstream out;
    std::ostringstream err;
    // Calls RunCli directly because the image is its last argument; RunCommandLine takes the
    // arguments alone.
    EXPECT_EQ(RunCli(*parsed.request, out, err, BrokenImage()), ExitInvalidImage);
    EXPECT_EQ(err.str(), "Błąd pliku aktualizacji firmware.\n");
    EXPECT_NE(out.str().find("Zamek R40/Bank, firmware: 3.1\n"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("Karta 2: "), std::string::npos) << out.str();
    // Identification and the read are the only commands that arrive: the image is rejected before
    // the lock is told of an upgrade, so the lock is not left halfway through one.
    EXPECT_EQ(CommandsReceived(locks.At(Com3)), (std::vector<std::uint8_t>{CmdIdentify, CmdReadSettings}));
    // Nothing was sent of the image: the read is the run's one record.
    const auto records = journal.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].action, Journal::Action::Read);
    EXPECT_EQ(records[0].outcome, Journal::Outcome::Done);
}

// Output that cannot be written, as on a full disk: every write fails.
class LostOutput : public std::streambuf {
protected:
    // This buffer has no space of its own, so single characters come here and longer runs go to
    // xsputn. Both have to fail, or part of the output would seem to have been written. The stream
    // then sets its error state, which is how the program can notice the loss.
    int_type overflow(int_type) override { return traits_type::eof(); }
    std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

// Stands among a row's arguments for a profile whose T1 differs from the lock's.
constexpr const char* DifferingProfile = "@differing.json";

// One run and its exit code when several things may go wrong at once. The fields after the
// arguments each switch on one trouble, and the test combines them freely.
struct ExitCase {
    const char* name;
    std::vector<std::string> arguments;
    // The firmware version the lock reports. 1 is older than the built-in image and calls for an
    // upgrade; 2 equals it, so the image is not needed.
    std::uint16_t lockVersion;
    bool brokenImage;
    std::uint8_t nakTo;  // a command the lock refuses, 0 for none
    bool outputLost;
    int exitCode;
};

void PrintTo(const ExitCase& row, std::ostream* out)
{
    *out << row.name;
}

class CliExitCodeTest : public ::testing::TestWithParam<ExitCase> {};

// Sets up the lock, the image and the output as the row says, runs the command once and compares
// the exit code. It also checks that the notice about lost results appears on stderr exactly when
// the code is ExitOutputLost.
TEST_P(CliExitCodeTest, TheLowestCodeThatAppliesWins)
{
    const ExitCase& row = GetParam();
    VirtualLockOptions options = LockAwaitingUpgrade(BuiltInImage());
    // Replaces the version that LockAwaitingUpgrade set, so rows with a current lock share the
    // rest of its set-up.
    options.state.version = row.lockVersion;
    LocksOnPorts locks{Com3, options};
    if (row.nakTo != 0) {
        VirtualLockFault refuse;
        refuse.kind = Kind::Nak;
        refuse.command = row.nakTo;
        locks.At(Com3).AddFault(refuse);
    }
    // Written for each row, though just the compare rows use it. The profile holds T1 alone, so
    // the difference that compare finds lies in that one field.
    const SettingsFile differing(R"({"t1": 7})");
    std::vector<std::string> arguments = row.arguments;
    // The path contains the process id and is not known when the table of rows is built, so the
    // rows carry a marker that is exchanged for the real path here. Rows without the marker pass
    // through unchanged.
    std::replace(arguments.begin(), arguments.end(), std::string(DifferingProfile), differing.Path());
    const CliParse parsed = ParseCommandLine(arguments);
    ASSERT_TRUE(parsed.request) << parsed.error;
    LostOutput lost;
    std::ostringstream kept;
    std::ostream lostStream(&lost);
    // A reference picks the stream, since streams cannot be copied. Both candidates and the buffer
    // behind the failing one are locals that outlive the run.
    std::ostream& out = row.outputLost ? lostStream : kept;
    std::ostringstream err;
    const std::vector<std::uint8_t> image = row.brokenImage ? BrokenImage() : std::vector<std::uint8_t>(BuiltInImage().begin(), BuiltInImage().end());

    EXPECT_EQ(RunCli(*parsed.request, out, err, image), row.exitCode) << err.str();
    // Lost results are said where they can still be read, so that a write is not run twice.
    const bool saysLost = err.str().find("wyniki nie zostały zapisane") != std::string::npos;
    // Holds in both directions. In WriteRefusedOutputLost the output is lost as well, but the
    // refusal decides the code and the notice must not appear.
    EXPECT_EQ(saysLost, row.exitCode == ExitOutputLost) << err.str();
}

// The version numbers behind 3.1 and 3.2 in the printed text.
constexpr std::uint16_t Older = 1;
constexpr std::uint16_t Current = 2;
// Read together, the rows give the order of precedence. No lock or a communication error wins over
// lost output, and a communication error also over an invalid image; an invalid image wins over
// lost output and over a difference; lost output wins over a difference. A broken image counts
// only when it is needed: with a current lock, or with --no-upgrade, identify still ends in
// ExitOk, while --version reports it regardless of the lock.
INSTANTIATE_TEST_SUITE_P(
    Cli, CliExitCodeTest,
    ::testing::Values(
        ExitCase{"Upgraded", {"identify"}, Older, false, 0, false, ExitOk},
        ExitCase{"UpgradedOutputLost", {"identify"}, Older, false, 0, true, ExitOutputLost},
        ExitCase{"BrokenImageNotNeeded", {"identify"}, Current, true, 0, false, ExitOk},
        ExitCase{"BrokenImageNeeded", {"identify"}, Older, true, 0, false, ExitInvalidImage},
        ExitCase{"BrokenImageOutputLost", {"identify"}, Older, true, 0, true, ExitInvalidImage},
        ExitCase{"BrokenImageThenWriteRefused", {"standard"}, Older, true, CmdWriteSettings, false, ExitCommError},
        ExitCase{"WriteRefusedOutputLost", {"standard"}, Current, false, CmdWriteSettings, true, ExitCommError},
        ExitCase{"NoLockOutputLost", {"--ports", "1", "identify"}, Current, false, 0, true, ExitNoLock},
        ExitCase{"NoUpgradeWithBrokenImage", {"--no-upgrade", "identify"}, Older, true, 0, false, ExitOk},
        ExitCase{"HelpOutputLost", {"--help"}, Current, false, 0, true, ExitOutputLost},
        ExitCase{"VersionOfAGoodImage", {"--version"}, Current, false, 0, false, ExitOk},
        ExitCase{"VersionOfABrokenImage", {"--version"}, Current, true, 0, false, ExitInvalidImage},
        ExitCase{"VersionOutputLost", {"--version"}, Current, false, 0, true, ExitOutputLost},
        ExitCase{"PortsOutputLost", {"--json", "ports"}, Current, false, 0, true, ExitOutputLost},
        ExitCase{"CompareDiffers", {"compare", DifferingProfile}, Current, false, 0, false, ExitDiffers},
        ExitCase{"CompareDiffersOutputLost", {"compare", DifferingProfile}, Current, false, 0, true, ExitOutputLost},
        ExitCase{"CompareDiffersBrokenImage", {"compare", DifferingProfile}, Older, true, 0, false, ExitInvalidImage}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CliUpgrade, OlderLockIsUpgradedBeforeTheOperation)
{
    LocksOnPorts locks{Com3, LockAwaitingUpgrade(BuiltInImage())};
    const CliOutcome outcome = RunCommandLine({"identify"});
    EXPECT_EQ(outcome.exitCode, ExitOk) << outcome.err;
    EXPECT_NE(outcome.out.find("Zamek R40/Bank, firmware: 3.2"), std::string::npos) << outcome.out;

    // The lock's own account of the upgrade: it reached its end, and what arrived is the image the
    // command line was meant to send. The text on stderr alone would not prove that.
    const UpgradeRecord upgrade = locks.At(Com3).Upgrade();
    EXPECT_TRUE(upgrade.finished);
    EXPECT_TRUE(upgrade.matchesImage);
    EXPECT_TRUE(upgrade.recordMatchesDevice);
    // Progress starts at 0/14, before the first block is sent, and nothing comes before it on
    // stderr. The closing 14/14 is followed directly by the line that says the upgrade is
    // finished.
    EXPECT_EQ(outcome.err.substr(0, outcome.err.find('\n')), "Aktualizacja firmware 0/14");
    EXPECT_NE(outcome.err.find("Aktualizacja firmware 14/14\nAktualizacja firmware zakończona.\n"), std::string::npos)
        << outcome.err;
}

// The search after an upgrade keeps to --ports: a second lock on a port left out gets nothing,
// and the settings go to the lock that was upgraded.
TEST(CliUpgrade, TheLockIsFoundAgainOnlyOnTheGivenPorts)
{
    // The lock on COM2 would answer a search of all ports and comes before COM5, so a second
    // search that forgot --ports could find it first and write to the wrong lock.
    LocksOnPorts locks({{Com2, {}}, {Com5, LockAwaitingUpgrade(BuiltInImage())}});
    const CliOutcome outcome = RunCommandLine({"--ports", "5", "standard"});
    EXPECT_EQ(outcome.exitCode, ExitOk) << outcome.err;
    // GoogleTest evaluates the streamed message only when the check fails. Then there is at least
    // one frame, so front() is valid.
    EXPECT_TRUE(locks.At(Com2).Frames().empty()) << Hex(locks.At(Com2).Frames().front().bytes);
    EXPECT_TRUE(locks.At(Com5).Upgrade().matchesImage);
    EXPECT_EQ(LastWriteOf(locks.At(Com5)), Frame(CmdWriteSettings, Bytes("00 28 3C 12 01 FF FF FF")));
    // "Port: " is six characters, so the search for a space starts after the one it contains and
    // finds the one before the device. That leaves "Port: COM5" without the device path, which
    // varies.
    EXPECT_EQ(outcome.out.substr(0, outcome.out.find(' ', 6)), "Port: COM5");
}

TEST(CliUpgrade, NoUpgradeLeavesTheLockAloneAndSaysSo)
{
    LocksOnPorts locks{Com3, LockAwaitingUpgrade(BuiltInImage())};
    const CliOutcome outcome = RunCommandLine({"--no-upgrade", "identify"});
    EXPECT_EQ(outcome.exitCode, ExitOk);
    EXPECT_NE(outcome.out.find("firmware: 3.1"), std::string::npos);
    EXPECT_NE(outcome.err.find("starszy niż obraz"), std::string::npos) << outcome.err;
    // No upgrade command reached the lock, so it was left as it was and not merely reported under
    // its old version.
    EXPECT_EQ(locks.At(Com3).CountFrames(CmdUpgradeStart), 0);
}

// Without KASETRON_STANDIN_UPGRADE=1 the stand-in reaches no lock: the operation runs on the
// old firmware, stderr (and --json's error object) says why and names the variable, the exit
// code is that of an image that could not be sent, and the journal holds the operation alone,
// with the firmware the lock kept. Set, the same lock is upgraded.
TEST(CliUpgrade, TheStandInIsSentOnlyWithTheVariable)
{
    const TempJournal journal;
    const std::vector<std::uint8_t> standIn = StandInImage();
    LocksOnPorts locks{Com3, LockAwaitingUpgrade(standIn)};
    std::ostringstream out;
    std::ostringstream err;
    std::ostringstream jsonOut;
    std::ostringstream jsonErr;
    {
        const StandInUpgradeSetting unset(std::nullopt);
        EXPECT_EQ(RunCli(*ParseCommandLine({"read"}).request, out, err, standIn), ExitInvalidImage);
        EXPECT_EQ(RunCli(*ParseCommandLine({"--json", "identify"}).request, jsonOut, jsonErr, standIn), ExitInvalidImage);
    }
    EXPECT_EQ(err.str(), Service::StandInRefusedText() + "\n");
    EXPECT_NE(err.str().find("KASETRON_STANDIN_UPGRADE=1"), std::string::npos) << err.str();
    EXPECT_NE(out.str().find("Zamek R40/Bank, firmware: 3.1\n"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("Karta 2: "), std::string::npos) << out.str();
    // Under --json standard output holds two lines here: the result of identify, which did
    // succeed, and then the error object. The first is skipped up to its line break, since the
    // parser accepts one value and not two.
    const std::string jsonError = jsonOut.str().substr(jsonOut.str().find('\n') + 1);
    EXPECT_EQ(nlohmann::json::parse(jsonError)["exit"], static_cast<int>(ExitInvalidImage)) << jsonOut.str();
    // Both runs together: identification and read from the first, identification from the second,
    // and no upgrade command between them.
    EXPECT_EQ(CommandsReceived(locks.At(Com3)),
              (std::vector<std::uint8_t>{CmdIdentify, CmdReadSettings, CmdIdentify}));
    const auto records = journal.Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].action, Journal::Action::Read);
    EXPECT_EQ(records[0].outcome, Journal::Outcome::Done);
    EXPECT_EQ(records[0].firmwareBefore, 1);
    EXPECT_EQ(records[0].firmwareAfter, 1);

    std::ostringstream upgradedOut;
    std::ostringstream upgradedErr;
    EXPECT_EQ(RunCli(*ParseCommandLine({"identify"}).request, upgradedOut, upgradedErr, standIn), ExitOk)
        << upgradedErr.str();
    EXPECT_TRUE(locks.At(Com3).Upgrade().matchesImage);
    EXPECT_NE(upgradedOut.str().find("Zamek R40/Bank, firmware: 3.2\n"), std::string::npos) << upgradedOut.str();
}

TEST(CliUpgrade, FailedUpgradeIsACommunicationError)
{
    LocksOnPorts locks{Com3, LockAwaitingUpgrade(BuiltInImage())};
    // Blocks are counted from 0, so the one refused is the sixth. The lock therefore sees six
    // block frames, 0 to 5, which also shows that the refused one is not sent again. The read that
    // was asked for must not follow on a lock whose upgrade broke off.
    locks.At(Com3).AddFault(NakAtBlock(5));
    const CliOutcome outcome = RunCommandLine({"read"});
    EXPECT_EQ(outcome.exitCode, ExitCommError);
    EXPECT_EQ(locks.At(Com3).CountFrames(CmdUpgradeBlock), 6);
    EXPECT_EQ(locks.At(Com3).CountFrames(CmdReadSettings), 0);
}

// On a terminal the progress is one bar redrawn in place; an upgrade cut short ends that line
// before the message.
TEST(CliUpgrade, TheProgressBarLineEndsBeforeTheErrorMessage)
{
    LocksOnPorts locks{Com3, LockAwaitingUpgrade(BuiltInImage())};
    locks.At(Com3).AddFault(NakAtBlock(5));
    CliParse parsed = ParseCommandLine({"identify"});
    // Set on the request by hand, because the streams of a test are strings and not a terminal.
    parsed.request->progressBar = true;
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(RunCli(*parsed.request, out, err), ExitCommError);
    const std::string text = err.str();
    // Five blocks were accepted before the refusal, so the bar stops at 5/14. The line break
    // directly after the count keeps the message from being written over the bar.
    EXPECT_NE(text.find("] 5/14\nBłąd komunikacji z Zamkiem.\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("6/14"), std::string::npos) << text;
}

// On a terminal the bar is redrawn in place before every block and once after the last: its
// filled part grows with the blocks sent, and is whole only when all of them are.
TEST(CliUpgrade, TheProgressBarFillsBlockByBlockThroughAWholeUpgrade)
{
    LocksOnPorts locks{Com3, LockAwaitingUpgrade(BuiltInImage())};
    CliParse parsed = ParseCommandLine({"identify"});
    parsed.request->progressBar = true;
    std::ostringstream out;
    std::ostringstream err;
    ASSERT_EQ(RunCli(*parsed.request, out, err), ExitOk) << err.str();
    EXPECT_TRUE(locks.At(Com3).Upgrade().finished);

    const std::string text = err.str();
    const std::string ending = "\nAktualizacja firmware zakończona.\n";
    ASSERT_TRUE(text.ends_with(ending)) << text;
    // The closing message is cut off first, so that what is left contains nothing but redraws,
    // which are told apart by the carriage return between them.
    std::istringstream redraws(text.substr(0, text.size() - ending.size()));
    std::vector<std::string> bars;
    // Splitting at the carriage return gives an empty piece when the text begins with one, and
    // that piece is not a bar.
    for (std::string bar; std::getline(redraws, bar, '\r');)
        if (!bar.empty())
            bars.push_back(bar);
    const int blocks = BlockCount();
    // One redraw before each block and one after the last: 14 blocks give 15 bars, 0/14 to 14/14.
    // The assertion also protects the indexes in the loop.
    ASSERT_EQ(bars.size(), static_cast<std::size_t>(blocks + 1)) << text;
    // The width comes from the first bar instead of being fixed here, so the program may change
    // it. The later bars are held to the same width, because each is cut by it and compared whole.
    const std::size_t width = bars[0].find(']') - bars[0].find('[') - 1;
    for (int block = 0; block <= blocks; ++block) {
        const std::string& bar = bars[static_cast<std::size_t>(block)];
        const std::string inside = bar.substr(bar.find('[') + 1, width);
        // Integer division rounds down, so the bar is full only at the last count. With a width of
        // 20 and 14 blocks, block 13 gives 260 / 14, which is 18 filled and 2 empty.
        const std::size_t filled = static_cast<std::size_t>(block) * width / static_cast<std::size_t>(blocks);
        EXPECT_EQ(inside, std::string(filled, '#') + std::string(width - filled, '-')) << bar;
        EXPECT_TRUE(bar.ends_with("] " + std::to_string(block) + "/" + std::to_string(blocks))) << bar;
    }
    // Searches the whole last bar, text outside the brackets included, for a dash that would mean
    // something is still to be sent.
    EXPECT_EQ(bars.back().find('-'), std::string::npos) << bars.back();
}

// A lock that is upgraded and then not found again: the command line does not claim a lock
// it no longer has. identify says so and exits as with no lock; the other operations send
// their command to no port and fail as a communication error.
struct SilentAfterUpgradeCase {
    // One operation on a lock that falls silent after its upgrade. The message is expected on
    // stderr as a line of its own and, under --json, as the text of the error object.
    std::vector<std::string> arguments;
    int exitCode;
    std::string message;
};

void PrintTo(const SilentAfterUpgradeCase& row, std::ostream* out)
{
    PrintArguments(row.arguments, out);
}

class CliSilentAfterUpgradeTest : public ::testing::TestWithParam<SilentAfterUpgradeCase> {};

TEST_P(CliSilentAfterUpgradeTest, NoLockIsClaimed)
{
    VirtualLockOptions options = LockAwaitingUpgrade(BuiltInImage());
    LocksOnPorts locks{Com3, options};
    // The first identification is answered, so the lock is found and upgraded as usual; the
    // silence begins with the search that follows.
    locks.At(Com3).AddFault(SilentAfterTheFirstIdentification());

    const CliOutcome outcome = RunCommandLine(GetParam().arguments);
    EXPECT_EQ(outcome.exitCode, GetParam().exitCode);
    const auto& arguments = GetParam().arguments;
    const bool json = std::find(arguments.begin(), arguments.end(), "--json") != arguments.end();
    // Under --json the error, and nothing else, is on standard output.
    EXPECT_EQ(outcome.out, json ? JsonError(GetParam().message, GetParam().exitCode) + "\n" : "");
    // The upgrade did finish, so that line still appears, and the message has to come directly
    // after it. The user can then tell a lost lock from a failed upgrade.
    EXPECT_NE(outcome.err.find("Aktualizacja firmware zakończona.\n" + GetParam().message + "\n"), std::string::npos) << outcome.err;
    EXPECT_TRUE(locks.At(Com3).Upgrade().finished);
    const std::vector<std::uint8_t> commands = CommandsReceived(locks.At(Com3));
    // The last command the lock saw is the search itself. A read or write sent on the strength of
    // the earlier identification would stand behind it.
    EXPECT_EQ(commands.back(), CmdIdentify) << "nothing after the search for the lock";
}

INSTANTIATE_TEST_SUITE_P(
    Cli, CliSilentAfterUpgradeTest,
    ::testing::Values(SilentAfterUpgradeCase{{"identify"}, ExitNoLock, "Firmware wysłany, ale Zamek nie odpowiada po aktualizacji."},
                      SilentAfterUpgradeCase{{"--json", "identify"}, ExitNoLock, "Firmware wysłany, ale Zamek nie odpowiada po aktualizacji."},
                      SilentAfterUpgradeCase{{"read"}, ExitCommError, "Błąd komunikacji z Zamkiem."},
                      SilentAfterUpgradeCase{{"write", "--t1", "5"}, ExitCommError, "Błąd komunikacji z Zamkiem."},
                      SilentAfterUpgradeCase{{"standard"}, ExitCommError, "Błąd komunikacji z Zamkiem."},
                      SilentAfterUpgradeCase{{"enrol-cards"}, ExitCommError, "Błąd komunikacji z Zamkiem."}),
    [](const auto& info) { return ArgumentsName(info.param.arguments); });

}  // namespace
