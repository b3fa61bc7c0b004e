// The service journal on the command line: the record each action leaves, `journal`,
// `restore`, `write --from`, `compare`, and the read-back after every write. Each test has a
// journal file of its own in a temporary folder.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <stdlib.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "CliOutcome.h"
#include "CliRun.h"
#include "ComPorts.h"
#include "Json.h"
#include "TempJournal.h"
#include "FirmwareImage.h"
#include "HexText.h"
#include "Journal.h"
#include "LockFixture.h"
#include "NewRecord.h"
#include "P40Bank.h"
#include "RecordJson.h"
#include "Sha256.h"

namespace {

namespace fs = std::filesystem;
using Journal::Action;
using Journal::Outcome;
using Kind = VirtualLockFaults::Kind;

// The same text fills the virtual lock's first card and is later searched for in the journal file,
// so a card number written out in full would fail the test.
constexpr const char* Card1 = "11223344556677889900";

// The other fields keep the virtual lock's defaults. The copy takes its length from the decoded
// bytes, so card1 must have room for them. The action test calls this again for the expected
// fingerprint, which keeps it in step with the lock.
VirtualLockOptions LockWithCard()
{
    VirtualLockOptions options;
    const auto card = Bytes(Card1);
    std::copy(card.begin(), card.end(), options.state.card1.begin());
    return options;
}

// An absent value becomes "-", which is no hex text, so one string comparison in the tables covers
// both "these bytes" and "not recorded".
std::string SettingsHex(const std::optional<LockSettings>& settings)
{
    return settings ? HexBytes(*settings) : "-";
}

// Every table's row prints as its name.
template <typename Row>
    requires requires(const Row& row) { row.name; }
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// case types. The constraint keeps it to types with a name member, and an ordinary PrintTo
// overload for a case type is preferred over it.
void PrintTo(const Row& row, std::ostream* out)
{
    *out << row.name;
}

// The local zone (TZ) for one test, put back after it: no test meets the machine's own.
class TimeZone {
public:
    // Must be built before the command that is to see the zone, and must outlive it.
    explicit TimeZone(const char* rule)
    {
        // The old value is copied before setenv, which may invalidate the pointer getenv returned.
        if (const char* old = std::getenv("TZ"))
            previous = old;
        // The 1 makes setenv replace a TZ that is already set; with 0 the machine's own zone would
        // stay in force.
        setenv("TZ", rule, 1);
        // The C library keeps the zone it parsed earlier, so it is told to read TZ again.
        tzset();
    }
    ~TimeZone()
    {
        // An unset TZ is not the same as an empty one: nullopt removes the variable again, while
        // an empty string is put back as an empty string.
        previous ? setenv("TZ", previous->c_str(), 1) : unsetenv("TZ");
        tzset();
    }
    // A copy would put the old zone back twice, the first time while the test still needs the new
    // one.
    TimeZone(const TimeZone&) = delete;
    TimeZone& operator=(const TimeZone&) = delete;

private:
    // Empty when TZ was not set before the test.
    std::optional<std::string> previous;
};

// Poland's rule as POSIX writes it, needing no zone files; and UTC.
constexpr const char* WarsawZone = "CET-1CEST,M3.5.0,M10.5.0/3";
// Offset zero and no summer time, so local midnight and UTC midnight coincide.
constexpr const char* UtcZone = "UTC0";

// A record of a read of the virtual lock, as another run journalled it.
Journal::Record ReadRecordAt(const std::string& id, const std::string& time,
                             Journal::Outcome outcome = Journal::Outcome::Done)
{
    // The id and time are taken as given and need not agree with each other: some tests use plain
    // words such as "search" as ids to make the listed order easy to read.
    Journal::Record record;
    record.id = id;
    record.time = time;
    record.program = "kasetron-cli";
    record.action = Journal::Action::Read;
    record.outcome = outcome;
    record.port = Com3;
    // The device word the action test expects of the virtual lock, so a record made here passes
    // for one of that lock's own.
    record.deviceWord = 0x0041;
    record.firmwareBefore = 2;
    record.firmwareAfter = 2;
    // The same bytes as LockDefault. A restore of such a record should therefore leave the lock at
    // 00 28 3C 12 01 FF FF FF, with T1 at 0x28, which is 40.
    record.settingsRead = LockSettings{0x00, 0x28, 0x3C, 0x12, 0x01, 0xFF, 0xFF, 0xFF};
    return record;
}

// The line as it stands in the journal and as `journal --json` prints it, newline included. Tests
// of a torn line use RecordLine directly, because a torn line must lack the newline.
std::string LineOf(const Journal::Record& record)
{
    return Journal::RecordLine(record) + "\n";
}

// ---- every action leaves one record ----

constexpr const char* LockDefault = "00 28 3C 12 01 FF FF FF";  // the virtual lock's settings

// The three settings columns are compared through SettingsHex, so they must be written as it
// writes them: capital hex digits, single spaces, or "-" for a value the record should not hold.
struct ActionCase {
    const char* name;
    std::vector<std::string> arguments;
    Action action;
    const char* settingsRead;     // "-": none
    const char* settingsWritten;  // "-": none
    const char* settingsReadBack;  // "-": none
    bool cardsRead;
};

class CliJournalActionTest : public ::testing::TestWithParam<ActionCase> {};

// Runs one command against a lock with a card and checks the record field by field. The exit code
// is asserted first, because after a failed run the record would differ in ways that say nothing
// about the action.
TEST_P(CliJournalActionTest, OneRecordWithWhatTheRunLearnt)
{
    const ActionCase& row = GetParam();
    const TempJournal journal;
    LocksOnPorts locks{Com3, LockWithCard()};
    const CliOutcome outcome = RunCommandLine(row.arguments);
    ASSERT_EQ(outcome.exitCode, ExitOk) << outcome.err;

    const auto records = journal.Records();
    // This counts records and not lines: a write leaves one line before its frame and another at
    // its end, and the two share an id.
    ASSERT_EQ(records.size(), 1u);
    const Journal::Record& record = records.front();
    EXPECT_EQ(record.program, "kasetron-cli");
    EXPECT_EQ(record.action, row.action);
    EXPECT_EQ(record.outcome, Outcome::Done);
    // The step names where a run failed, so a finished action leaves it empty.
    EXPECT_EQ(record.step, "");
    EXPECT_EQ(record.port, Com3);
    EXPECT_EQ(record.device, locks.At(Com3).Path());
    EXPECT_EQ(record.deviceWord, 0x0041);
    EXPECT_EQ(record.firmwareBefore, 2);
    // No upgrade ran, so the version after the action equals the one before it.
    EXPECT_EQ(record.firmwareAfter, 2);
    EXPECT_EQ(SettingsHex(record.settingsRead), row.settingsRead);
    EXPECT_EQ(SettingsHex(record.settingsWritten), row.settingsWritten);
    EXPECT_EQ(SettingsHex(record.settingsReadBack), row.settingsReadBack);
    // The journal holds a fingerprint in place of the card's number. An action that read no cards
    // leaves the field empty, which is different from the fingerprint of an empty card.
    EXPECT_EQ(record.card1, row.cardsRead ? Journal::CardFingerprint(LockWithCard().state.card1) : "");
    EXPECT_EQ(record.imageSha256, "");
    // Searches the raw text of the file and not the parsed records, so a number in a key the
    // parser ignores would be found too.
    EXPECT_EQ(journal.Text().find(Card1), std::string::npos) << "a card number in the journal";
}

// In the write rows T1 50 is 0x32 and replaces 0x28 in the second byte, while the other bytes are
// sent as they were read. With --no-verify there is no second read, so the read-back column is
// "-". The standard settings equal the virtual lock's own, which gives that row the same bytes
// three times.
INSTANTIATE_TEST_SUITE_P(
    Cli, CliJournalActionTest,
    ::testing::Values(
        ActionCase{"Identify", {"identify"}, Action::Identify, "-", "-", "-", false},
        ActionCase{"Read", {"read"}, Action::Read, LockDefault, "-", "-", true},
        ActionCase{"Write", {"write", "--t1", "50"}, Action::Write, LockDefault, "00 32 3C 12 01 FF FF FF",
                   "00 32 3C 12 01 FF FF FF", true},
        ActionCase{"WriteUnverified", {"write", "--t1", "50", "--no-verify"}, Action::Write, LockDefault,
                   "00 32 3C 12 01 FF FF FF", "-", true},
        ActionCase{"Standard", {"standard", "--json"}, Action::Standard, LockDefault, LockDefault, LockDefault, true},
        ActionCase{"EnrolCards", {"enrol-cards"}, Action::Enrol, "-", "-", "-", false}),
    [](const auto& info) { return std::string(info.param.name); });

// A single command leaves two records here: the upgrade comes first, with the image's hash, and
// then the action that was asked for, without it.
TEST(CliJournal, AnUpgradeIsARecordOfItsOwnBeforeTheAction)
{
    const TempJournal journal;
    // This lock starts with firmware version 1, older than the built-in image, so identify
    // upgrades it before finishing.
    LocksOnPorts locks{Com3, LockAwaitingUpgrade(BuiltInImage())};
    ASSERT_EQ(RunCommandLine({"identify"}).exitCode, ExitOk);

    const auto records = journal.Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].action, Action::Upgrade);
    EXPECT_EQ(records[0].outcome, Outcome::Done);
    EXPECT_EQ(records[0].port, Com3);
    EXPECT_EQ(records[0].device, locks.At(Com3).Path());
    EXPECT_EQ(records[0].firmwareBefore, 1);
    EXPECT_EQ(records[0].firmwareAfter, ImageVersion());
    EXPECT_EQ(records[0].imageSha256, Sha256Text(Sha256(BuiltInImage())));
    EXPECT_EQ(records[1].action, Action::Identify);
    // The action found the lock with its old firmware, as the window records it too.
    EXPECT_EQ(records[1].firmwareBefore, 1);
    EXPECT_EQ(records[1].firmwareAfter, ImageVersion());
    EXPECT_EQ(records[1].imageSha256, "");
}

// The fault picks the request that fails, and step is the name the journal should give that
// request. With no lock found there is no request to name, so step is empty.
struct FailureCase {
    const char* name;
    std::vector<std::string> arguments;
    std::optional<VirtualLockFault> fault;  // none: no lock at all
    int exitCode;
    Outcome outcome;
    const char* step;
};

class CliJournalFailureTest : public ::testing::TestWithParam<FailureCase> {};

// Builds either a lock with a fault or a machine without ports, then checks that a failed run
// still leaves exactly one record.
TEST_P(CliJournalFailureTest, TheOutcomeAndTheStepAreJournalled)
{
    const FailureCase& row = GetParam();
    const TempJournal journal;
    // Both holders are declared outside the branch so that the one that is filled stays in force
    // while the command runs. Built inside the branch, it would be gone before RunCommandLine.
    std::optional<LocksOnPorts> locks;
    std::optional<PortMapping> nothing;
    if (row.fault) {
        locks.emplace(Com3, VirtualLockOptions{});
        locks->At(Com3).AddFault(*row.fault);
    } else {
        // An empty mapping means no ports at all, so the search ends without a lock.
        nothing.emplace(std::map<int, std::string>{});
    }
    EXPECT_EQ(RunCommandLine(row.arguments).exitCode, row.exitCode);
    const auto records = journal.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].outcome, row.outcome);
    EXPECT_EQ(records[0].step, row.step);
    // Port 0 stands for "no port" when no lock was found.
    EXPECT_EQ(records[0].port, row.fault ? Com3 : 0);
}

// The last two numbers of a fault are how many matching requests to let through and how many to
// spoil. 0, 3 leaves the first settings read unanswered at all three attempts, hence "read". 1, 3
// lets that read pass and silences the one after the write, hence "verify".
INSTANTIATE_TEST_SUITE_P(
    Cli, CliJournalFailureTest,
    ::testing::Values(
        FailureCase{"NoLock", {"read"}, std::nullopt, ExitNoLock, Outcome::NoLock, ""},
        FailureCase{"ReadNotAnswered", {"read"}, VirtualLockFault{Kind::Silence, CmdReadSettings, {}, 0, 3},
                    ExitCommError, Outcome::CommError, "read"},
        FailureCase{"WriteRefused", {"write", "--t1", "5"}, VirtualLockFault{Kind::Nak, CmdWriteSettings},
                    ExitCommError, Outcome::CommError, "write"},
        FailureCase{"ReadBackNotAnswered", {"standard"}, VirtualLockFault{Kind::Silence, CmdReadSettings, {}, 1, 3},
                    ExitCommError, Outcome::CommError, "verify"},
        FailureCase{"EnrolmentRefused", {"enrol-cards"}, VirtualLockFault{Kind::Nak, CmdEnableCardEnrolment},
                    ExitCommError, Outcome::CommError, "enrol"}),
    [](const auto& info) { return std::string(info.param.name); });

// A journal that cannot be written costs a line on stderr, never the action.
class CliJournalUnwritableTest : public ::testing::TestWithParam<const char*> {};

// Covers two ways a journal can fail, a device in place of a regular file and a path that runs
// through a file. In both the write must still reach the lock and exit with success.
TEST_P(CliJournalUnwritableTest, TheActionSucceedsAndStderrSaysSo)
{
    const TempJournal journal;
    // Written while the journal still points into the test's folder. It serves as the obstacle in
    // the UnderAFile case and is unused in the other.
    const std::string blocker = journal.Write("a-file", "");
    // The std::string makes this a comparison of texts; two const char* would be compared by
    // address.
    const bool underAFile = GetParam() == std::string("UnderAFile");
    const std::string where = underAFile ? blocker + "/journal.jsonl" : "/dev/full";
    journal.Point(where);
    LocksOnPorts locks{Com3, {}};
    const CliOutcome outcome = RunCommandLine({"write", "--t1", "50"});
    EXPECT_EQ(outcome.exitCode, ExitOk);
    EXPECT_NE(outcome.out.find("Zapisano konfigurację: 00 32 3C 12 01 FF FF FF"), std::string::npos);
    // The path that stands in the way, once: the file, or the folder that is a file; and why,
    // in Polish.
    const std::string culprit = underAFile ? blocker : where;
    const std::string why = underAFile ? "część ścieżki nie jest katalogiem" : "to nie jest zwykły plik";
    // Equality also holds the run to a single complaint, although a write journals twice, before
    // its frame and at its end.
    EXPECT_EQ(outcome.err, "kasetron-cli: nie zapisano dziennika serwisowego: " + culprit + ": " + why + "\n");
    // Checked on the lock itself, since the exit code and the printed text are the tool's own
    // word.
    EXPECT_EQ(locks.At(Com3).State().settings[T1Byte], 50);
}

// The value is both the test's name and the switch in the body: whatever is not "UnderAFile" runs
// against /dev/full.
INSTANTIATE_TEST_SUITE_P(Cli, CliJournalUnwritableTest, ::testing::Values("DevFull", "UnderAFile"),
                         [](const auto& info) { return std::string(info.param); });

// ---- journal ----

TEST(CliJournal, ListsTheRecordsAsATableJsonLinesOrCsv)
{
    // One read and one write are journalled by real runs, then shown in the three formats. The
    // listings leave no records themselves, as the line count taken after two of them shows.
    const TempJournal journal;
    LocksOnPorts locks{Com3, {}};
    ASSERT_EQ(RunCommandLine({"read"}).exitCode, ExitOk);
    ASSERT_EQ(RunCommandLine({"write", "--t1", "50"}).exitCode, ExitOk);
    const auto records = journal.Records();
    ASSERT_EQ(records.size(), 2u);

    const CliOutcome table = RunCommandLine({"journal"});
    EXPECT_EQ(table.exitCode, ExitOk);
    EXPECT_EQ(table.err, "");
    // One heading and two records. The write's two lines in the file make one row.
    EXPECT_EQ(std::count(table.out.begin(), table.out.end(), '\n'), 3) << table.out;
    EXPECT_NE(table.out.find(records[1].id + "  "), std::string::npos) << table.out;
    // No upgrade ran: the firmware is one version, no arrow.
    EXPECT_NE(table.out.find("  0x0041  3.2  "), std::string::npos) << table.out;
    EXPECT_EQ(table.out.find("→"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("00 32 3C 12 01 FF FF FF"), std::string::npos);

    const CliOutcome json = RunCommandLine({"journal", "--json"});
    EXPECT_EQ(json.exitCode, ExitOk);
    // The file's lines, each id's last: the line a write left before its frame gave way to its end.
    const std::string fileText = journal.Text();
    std::string lastLines;
    std::istringstream fileLines(fileText);
    // Dropping the "interrupted" lines gives the last line of each id only because both runs here
    // finished. For a killed run that line would be the last one and would have to stay.
    for (std::string line; std::getline(fileLines, line);) {
        if (line.find(R"("outcome":"interrupted")") == std::string::npos)
            lastLines += line + '\n';
    }
    // One line from the read and two from the write, its start and its end.
    EXPECT_EQ(std::count(fileText.begin(), fileText.end(), '\n'), 3);
    EXPECT_EQ(json.out, lastLines) << "the records as the file holds them, a line each";

    const CliOutcome csv = RunCommandLine({"journal", "--csv"});
    EXPECT_EQ(csv.exitCode, ExitOk);
    // rfind with position 0 tests for a prefix. The three bytes are the UTF-8 byte order mark, and
    // the last hex escape ends at "I" because that is no hex digit.
    EXPECT_EQ(csv.out.rfind("\xEF\xBB\xBFId;", 0), 0u) << csv.out;
    EXPECT_NE(csv.out.find(";odczyt;"), std::string::npos);
    EXPECT_NE(csv.out.find(";zapis;"), std::string::npos);
}

// The records count is what should be left of the single record the test makes.
struct FilterCase {
    const char* name;
    std::vector<std::string> options;
    std::size_t records;
};

class CliJournalFilterTest : public ::testing::TestWithParam<FilterCase> {};

// A filter that matches nothing is still a success: the exit code is ExitOk with no lines printed.
TEST_P(CliJournalFilterTest, TakesTheRecordsAsked)
{
    const TempJournal journal;
    LocksOnPorts locks{Com3, {}};
    ASSERT_EQ(RunCommandLine({"identify"}).exitCode, ExitOk);
    std::vector<std::string> arguments = {"journal", "--json"};
    arguments.insert(arguments.end(), GetParam().options.begin(), GetParam().options.end());
    const CliOutcome outcome = RunCommandLine(arguments);
    EXPECT_EQ(outcome.exitCode, ExitOk);
    // Under --json each record takes one line and there is no heading, so newlines count records.
    EXPECT_EQ(static_cast<std::size_t>(std::count(outcome.out.begin(), outcome.out.end(), '\n')), GetParam().records);
}

// The device is read as a hex number, so 0041 and 0x41 both match the word 0x0041. The dates lie
// far enough on either side for the result not to depend on the day the test runs.
INSTANTIATE_TEST_SUITE_P(Cli, CliJournalFilterTest,
                         ::testing::Values(FilterCase{"ThisLock", {"--device", "0041"}, 1},
                                           FilterCase{"ThisLockWith0x", {"--device", "0x41"}, 1},
                                           FilterCase{"AnotherLock", {"--device", "0042"}, 0},
                                           FilterCase{"SinceLongAgo", {"--since", "2000-01-01"}, 1},
                                           FilterCase{"SinceTheFarFuture", {"--since", "2999-01-01"}, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CliJournal, WhereNamesTheFileAndAJournalTurnedOffSaysSo)
{
    const TempJournal journal;
    const CliOutcome where = RunCommandLine({"journal", "--where"});
    EXPECT_EQ(where.exitCode, ExitOk);
    EXPECT_EQ(where.out, journal.File().string() + "\n");

    using Arguments = std::vector<std::string>;
    // An empty path and /dev/null both turn the journal off. That is a usage error even for
    // --where, which has no file to name.
    for (const char* turnedOff : {"", "/dev/null"}) {
        journal.Point(turnedOff);
        for (const auto& arguments : {Arguments{"journal"}, Arguments{"journal", "--where"}}) {
            const CliOutcome off = RunCommandLine(arguments);
            EXPECT_EQ(off.exitCode, ExitUsage);
            EXPECT_EQ(off.out, "");
            EXPECT_NE(off.err.find("dziennik serwisowy jest wyłączony"), std::string::npos) << off.err;
        }
    }
}

// A damaged line costs a note on stderr and not the listing: the whole record is printed and the
// exit code stays ExitOk.
TEST(CliJournal, ATornLineIsSkippedAndCounted)
{
    const TempJournal journal;
    const Journal::Record whole = ReadRecordAt("20240501-102233123-aaaaaa", "2024-05-01T10:22:33.123Z");
    const std::string torn = Journal::RecordLine(ReadRecordAt("20240501-102240000-bbbbbb", "2024-05-01T10:22:40.000Z"));
    // Half a line without its newline is what a write cut short leaves at the end of the file.
    journal.Write("journal.jsonl", LineOf(whole) + torn.substr(0, torn.size() / 2));
    const CliOutcome outcome = RunCommandLine({"journal", "--json"});
    EXPECT_EQ(outcome.exitCode, ExitOk);
    EXPECT_EQ(outcome.out, LineOf(whole));
    EXPECT_EQ(outcome.err, "kasetron-cli: pominięto wiersze dziennika bez całego zapisu: 1\n");
}

// Lines stand in the order their actions ended: a search that started first ended last,
// a write's end follows its start, a killed run has its start alone.
TEST(CliJournal, ListsByTimeTheLastLineOfEachId)
{
    // Four ids in five lines. The later "write" line replaces the earlier one, so that row is not
    // marked interrupted; "killed" has its first line alone and is.
    const TempJournal journal;
    journal.Write("journal.jsonl",
                  LineOf(ReadRecordAt("write", "2024-05-01T10:00:05.000Z", Journal::Outcome::Interrupted)) +
                      LineOf(ReadRecordAt("identify", "2024-05-01T10:00:07.000Z")) +
                      LineOf(ReadRecordAt("write", "2024-05-01T10:00:05.000Z")) +
                      LineOf(ReadRecordAt("search", "2024-05-01T10:00:01.000Z")) +
                      LineOf(ReadRecordAt("killed", "2024-05-01T10:00:09.000Z", Journal::Outcome::Interrupted)));
    const CliOutcome table = RunCommandLine({"journal"});
    EXPECT_EQ(table.exitCode, ExitOk);
    EXPECT_EQ(table.err, "");
    std::vector<std::string> rows;
    std::istringstream lines(table.out);
    // Each row is cut to its first word, the id, with a mark if the row says "przerwano". The
    // heading goes through the same cut and gives "Id".
    for (std::string line; std::getline(lines, line);)
        rows.push_back(line.substr(0, line.find(' ')) + (line.find("przerwano") != std::string::npos ? " przerwano" : ""));
    // By start time the order is search at :01, write at :05, identify at :07, killed at :09,
    // although search stands fourth in the file.
    EXPECT_EQ(rows, (std::vector<std::string>{"Id", "search", "write", "identify", "killed przerwano"})) << table.out;
}

// The first record's end came after more than the reorder window of later-started records:
// listed where it stands, and stderr says the order broke there.
TEST(CliJournal, ARecordPastTheReorderWindowIsListedAndCounted)
{
    const TempJournal journal;
    std::string text = LineOf(ReadRecordAt("first", "2024-05-01T08:00:00.000Z", Journal::Outcome::Interrupted));
    // The bound is inclusive, so one record more than the window is written between the first
    // record's start and its end.
    for (std::size_t at = 0; at <= Journal::ReorderWindow; ++at)
        text += LineOf(ReadRecordAt("later-" + std::to_string(at), "2024-05-01T09:00:00.000Z"));
    text += LineOf(ReadRecordAt("first", "2024-05-01T08:00:00.000Z"));
    journal.Write("journal.jsonl", text);
    const CliOutcome outcome = RunCommandLine({"journal", "--json"});
    EXPECT_EQ(outcome.exitCode, ExitOk);
    // The window's length plus one later records, and two lines for "first": its start had already
    // been listed when its end turned up, so both appear. With the window of 1000 that stderr
    // names, that makes 1003 lines.
    EXPECT_EQ(static_cast<std::size_t>(std::count(outcome.out.begin(), outcome.out.end(), '\n')), Journal::ReorderWindow + 3);
    EXPECT_EQ(outcome.err, "kasetron-cli: zapisy poza kolejnością czasu (dopisane do dziennika po ponad 1000 zapisach "
                           "rozpoczętych później): 1\n");
}

// Nothing is printed from a journal that cannot be read, not even a heading.
TEST(CliJournal, AJournalThatIsAFolderPrintsNothing)
{
    // The journal's path is made to name its own folder, which exists but holds no lines. The CSV
    // listing must not print even its byte order mark.
    const TempJournal journal;
    journal.Point(journal.Folder().string());
    // One text serves both streams: behind the program's name on stderr, and as the error object
    // on standard output under --json.
    const std::string error = journal.Folder().string() + ": to nie jest zwykły plik";
    for (const char* format : {"--csv", "--json"}) {
        const CliOutcome outcome = RunCommandLine({"journal", format});
        EXPECT_EQ(outcome.exitCode, ExitUsage);
        // Under --json the error alone, where a script reads the records.
        EXPECT_EQ(outcome.out, std::string(format) == "--json" ? JsonError(error, ExitUsage) + "\n" : "");
        EXPECT_EQ(outcome.err, "kasetron-cli: " + error + "\n");
    }
    const CliOutcome table = RunCommandLine({"journal"});
    EXPECT_EQ(table.out, "");
}

// The zone is a TZ rule and since is a date in that zone; ids are the records expected, in the
// order they are listed.
struct SinceCase {
    const char* name;
    const char* zone;
    const char* since;
    std::vector<std::string> ids;
};

class CliJournalSinceTest : public ::testing::TestWithParam<SinceCase> {};

// The technician's day starts at local midnight: half past midnight in Warsaw on 1 May is
// 22:30 UTC on 30 April.
TEST_P(CliJournalSinceTest, TakesTheRecordsFromTheLocalDaysStart)
{
    // Set before the command runs, since the command turns the date into a moment by the process's
    // TZ.
    const TimeZone zone(GetParam().zone);
    const TempJournal journal;
    journal.Write("journal.jsonl", LineOf(ReadRecordAt("before-midnight", "2024-04-30T21:30:00.000Z")) +
                                       LineOf(ReadRecordAt("after-midnight", "2024-04-30T22:30:00.000Z")) +
                                       LineOf(ReadRecordAt("morning", "2024-05-01T08:00:00.000Z")));
    const CliOutcome outcome = RunCommandLine({"journal", "--json", "--since", GetParam().since});
    EXPECT_EQ(outcome.exitCode, ExitOk) << outcome.err;
    std::vector<std::string> ids;
    std::istringstream lines(outcome.out);
    for (std::string line; std::getline(lines, line);)
        ids.push_back(nlohmann::json::parse(line)["id"]);
    EXPECT_EQ(ids, GetParam().ids);
}

// In Warsaw 1 May starts at 22:00 UTC on 30 April, so the record of 22:30 is in and that of 21:30
// is out. In UTC the day starts at 00:00 and leaves out both. Asked from 30 April, Warsaw starts
// at 22:00 UTC on the 29th and takes all three.
INSTANTIATE_TEST_SUITE_P(
    Cli, CliJournalSinceTest,
    ::testing::Values(SinceCase{"Warsaw", WarsawZone, "2024-05-01", {"after-midnight", "morning"}},
                      SinceCase{"Utc", UtcZone, "2024-05-01", {"morning"}},
                      SinceCase{"WarsawTheDayBefore", WarsawZone, "2024-04-30",
                                {"before-midnight", "after-midnight", "morning"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CliJournal, TheTableShowsTheLocalTimeBesideUtc)
{
    const TimeZone zone(WarsawZone);
    const TempJournal journal;
    // A January time, so the winter offset of one hour applies: 10:22:33.123Z shows as 11:22:33,
    // without the milliseconds. Together with the May dates of the --since cases this covers both
    // halves of the zone's rule.
    journal.Write("journal.jsonl", LineOf(ReadRecordAt("a", "2024-01-15T10:22:33.123Z")));
    const CliOutcome outcome = RunCommandLine({"journal"});
    EXPECT_NE(outcome.out.find("Czas (UTC)                Czas lokalny  "), std::string::npos) << outcome.out;
    EXPECT_NE(outcome.out.find("  2024-01-15T10:22:33.123Z  2024-01-15 11:22:33  odczyt  "), std::string::npos)
        << outcome.out;
}

// A record of a later release whose format this one cannot read: left out and named, never
// taken for damage.
std::string NewerFormatLine(const Journal::Record& record, const char* format)
{
    // Takes a good line of the present format and changes nothing but the format, so that key
    // alone can be why the record is left out.
    auto json = nlohmann::json::parse(Journal::RecordLine(record));
    json["format"] = format;
    return json.dump() + "\n";
}

// Shared by the journal's lines and the restore commands below, so that the id asked for is the id
// in the file.
constexpr const char* NewerId = "20240502-080000000-cccccc";

// The formats stand in the order of their lines in the file, and says is the part of the message
// that changes between one format and several.
struct NewerFormatCase {
    const char* name;
    const char* first;
    const char* second;
    const char* says;
};

class CliJournalNewerFormatTest : public ::testing::TestWithParam<NewerFormatCase> {};

TEST_P(CliJournalNewerFormatTest, RecordsOfANewerFormatAreLeftOutAndNamed)
{
    const TempJournal journal;
    const Journal::Record ours = ReadRecordAt("20240501-102233123-aaaaaa", "2024-05-01T10:22:33.123Z");
    journal.Write("journal.jsonl", LineOf(ours) +
                                       NewerFormatLine(ReadRecordAt(NewerId, "2024-05-02T08:00:00.000Z"), GetParam().first) +
                                       NewerFormatLine(ReadRecordAt("x", "2024-05-02T09:00:00.000Z"), GetParam().second));
    const CliOutcome outcome = RunCommandLine({"journal", "--json"});
    EXPECT_EQ(outcome.exitCode, ExitOk);
    EXPECT_EQ(outcome.out, LineOf(ours));
    // The 2 counts records and not formats: it is the same whether both lines have one format or
    // two.
    EXPECT_EQ(outcome.err, std::string("kasetron-cli: pominięto zapisy ") + GetParam().says + " ten program nie zna: 2\n");
}

// The second row puts 3.1 before 2.0 in the file and expects 2.0–3.1, so the range runs from
// lowest to highest whatever the order of the lines.
INSTANTIATE_TEST_SUITE_P(
    Cli, CliJournalNewerFormatTest,
    ::testing::Values(NewerFormatCase{"OneFormat", "2.0", "2.0", "w nowszym formacie (2.0), którego"},
                      NewerFormatCase{"TwoFormats", "3.1", "2.0", "w nowszych formatach (2.0–3.1), których"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- restore ----

// A write from 00 28 3C 12 01 to T1 50, journalled; the id of its record.
std::string JournalledWrite(const TempJournal& journal)
{
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns a string.
    EXPECT_EQ(RunCommandLine({"write", "--t1", "50"}).exitCode, ExitOk);
    const auto records = journal.Records();
    // With no record there is nothing for back() to refer to, so an empty id is returned and the
    // caller's restore fails in its own check.
    return records.empty() ? std::string() : records.back().id;
}

// T1 goes from 0x28 to 0x32 by the write and back to 0x28 by the restore. The restore leaves a
// record of its own, whose settings read are the ones it replaced.
TEST(CliRestore, PutsBackWhatTheWriteReplacedAndJournalsItAsAWrite)
{
    const TempJournal journal;
    LocksOnPorts locks{Com3, {}};
    const std::string id = JournalledWrite(journal);
    const CliOutcome outcome = RunCommandLine({"restore", id});
    EXPECT_EQ(outcome.exitCode, ExitOk) << outcome.err;
    EXPECT_EQ(Hex(locks.At(Com3).State().settings), "00 28 3C 12 01 FF FF FF");

    const auto records = journal.Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].action, Action::Write);
    EXPECT_EQ(SettingsHex(records[1].settingsRead), "00 32 3C 12 01 FF FF FF") << "a restore can be undone too";
    EXPECT_EQ(SettingsHex(records[1].settingsWritten), "00 28 3C 12 01 FF FF FF");
}

struct RefusalCase {
    const char* name;
    std::string id;  // "identify": the id of an identify's record
    const char* says;
};

class CliRestoreRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

// Both refusals can be decided from the journal alone, so the lock must receive no frame.
TEST_P(CliRestoreRefusalTest, SaysWhyAndOpensNoPort)
{
    const TempJournal journal;
    LocksOnPorts locks{Com3, {}};
    // Leaves a record without settings read, because identify does not read them.
    ASSERT_EQ(RunCommandLine({"identify"}).exitCode, ExitOk);
    // The identify above talked to the lock. Without this the check for no frames at the end would
    // see that talk.
    locks.At(Com3).ClearFrames();
    // The record's id is known only after the run, so the table has the word "identify" in its
    // place.
    const std::string id = GetParam().id == "identify" ? journal.Records().front().id : GetParam().id;

    const CliOutcome outcome = RunCommandLine({"restore", id});
    EXPECT_EQ(outcome.exitCode, ExitUsage);
    EXPECT_NE(outcome.err.find(GetParam().says), std::string::npos) << outcome.err;
    EXPECT_TRUE(locks.At(Com3).Frames().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cli, CliRestoreRefusalTest,
    ::testing::Values(RefusalCase{"RecordWithoutSettingsRead", "identify", "nie ma konfiguracji odczytanej"},
                      RefusalCase{"UnknownId", "20240501-102233123-000000", "nie ma zapisu 20240501-102233123-000000"}),
    [](const auto& info) { return std::string(info.param.name); });

// says is the whole message after the program's name and is compared for equality.
struct UnreadableRecordCase {
    const char* name;
    std::string line;  // the asked record's line, the journal's second
    std::string says;
};

class CliRestoreUnreadableTest : public ::testing::TestWithParam<UnreadableRecordCase> {};

// The record is there but cannot be taken: restore names its line or its format rather than
// saying it is not in the journal, and opens no port.
TEST_P(CliRestoreUnreadableTest, SaysWhyAndOpensNoPort)
{
    const TempJournal journal;
    LocksOnPorts locks{Com3, {}};
    journal.Write("journal.jsonl", LineOf(ReadRecordAt("20240501-102233123-aaaaaa", "2024-05-01T10:22:33.123Z")) +
                                       GetParam().line);
    const CliOutcome outcome = RunCommandLine({"restore", NewerId});
    EXPECT_EQ(outcome.exitCode, ExitUsage);
    EXPECT_EQ(outcome.err, "kasetron-cli: " + GetParam().says + "\n");
    EXPECT_TRUE(locks.At(Com3).Frames().empty());
}

std::string DamagedLine()
{
    auto json = nlohmann::json::parse(Journal::RecordLine(ReadRecordAt(NewerId, "2024-05-02T08:00:00.000Z")));
    // Hour 25 leaves the line good JSON with its keys in place, so what is refused is the value of
    // "time" and not the shape of the line.
    json["time"] = "2024-05-02T25:00:00.000Z";
    return json.dump() + "\n";
}

// The three rows fail at different depths: a format that is too new, one bad value, and text that
// is no whole JSON object. The 80 characters kept of the torn line must still include the id, or
// the line could not be recognised as the record asked for.
INSTANTIATE_TEST_SUITE_P(
    Cli, CliRestoreUnreadableTest,
    ::testing::Values(
        UnreadableRecordCase{"NewerFormat", NewerFormatLine(ReadRecordAt(NewerId, "2024-05-02T08:00:00.000Z"), "2.0"),
                             std::string("zapis ") + NewerId +
                                 " ma format 2.0, nowszy niż ten program zna (wiersz 2 dziennika); "
                                 "przywróć go nowszym programem"},
        UnreadableRecordCase{"DamagedLine", DamagedLine(),
                             std::string("wiersz 2 dziennika: zapis ") + NewerId +
                                 " jest uszkodzony (zła wartość klucza \"time\"): nie ma czego przywrócić"},
        UnreadableRecordCase{"TornLine", Journal::RecordLine(ReadRecordAt(NewerId, "2024-05-02T08:00:00.000Z")).substr(0, 80),
                             std::string("wiersz 2 dziennika: zapis ") + NewerId +
                                 " jest uszkodzony (to nie jest jeden obiekt JSON (wiersz urwany albo uszkodzony)): "
                                 "nie ma czego przywrócić"}),
    [](const auto& info) { return std::string(info.param.name); });

// A write whose run was killed after its first line: the lock may hold the new settings or
// the old, and the record, still "interrupted", puts back what the run read first.
TEST(CliRestore, AnInterruptedWriteCanBeUndone)
{
    const TempJournal journal;
    VirtualLockOptions written;
    // Differs from the record's settings read in two bytes, T1 (0x32 against 0x28) and the fifth
    // (0x02 against 0x01), so both have to come back.
    written.state.settings = {0x00, 0x32, 0x3C, 0x12, 0x02, 0xFF, 0xFF, 0xFF};
    LocksOnPorts locks{Com3, written};
    Journal::Record started = ReadRecordAt(NewerId, "2024-05-02T08:00:00.000Z", Journal::Outcome::Interrupted);
    started.action = Journal::Action::Write;
    // The record is made to agree with the lock as it stands, in settings and in both card
    // fingerprints: this is the case where the frame did arrive before the run was killed.
    started.settingsWritten = written.state.settings;
    started.card1 = Journal::CardFingerprint(written.state.card1);
    started.card2 = Journal::CardFingerprint(written.state.card2);
    journal.Write("journal.jsonl", LineOf(started));
    const CliOutcome outcome = RunCommandLine({"restore", NewerId});
    EXPECT_EQ(outcome.exitCode, ExitOk) << outcome.err;
    EXPECT_EQ(Hex(locks.At(Com3).State().settings), "00 28 3C 12 01 FF FF FF");
}

// ---- write --from ----

TEST(CliWriteFrom, TheFilesFieldsWithTheCommandLinesOnTop)
{
    const TempJournal journal;
    LocksOnPorts locks{Com3, {}};
    // As `read --json` prints it, with keys the profile ignores.
    const std::string file = journal.Write(
        "lock.json", R"({"port": "COM3", "t1": 50, "t2": 90, "presence_nc": true, "n": null, "card1": "x"})");
    const CliOutcome outcome = RunCommandLine({"write", "--from", file, "--t2", "7"});
    EXPECT_EQ(outcome.exitCode, ExitOk) << outcome.err;
    // The first byte is 02 from presence_nc, T1 is 0x32 from the file, and T2 is 07 from the
    // command line over the file's 90. T3 stays 0x12 because the file lacks it, and the fifth byte
    // stays 01 because a null counts as not given.
    EXPECT_EQ(Hex(LastWriteOf(locks.At(Com3))), Hex(Frame(CmdWriteSettings, Bytes("02 32 07 12 01 FF FF FF"))));
}

struct BadFileCase {
    const char* name;
    std::string text;
    const char* names;  // what the message must name
};

class CliBadSettingsFileTest : public ::testing::TestWithParam<BadFileCase> {};

// The same file goes to write and to compare, which must refuse it alike. The checks after the
// loop cover both commands: no frame sent, and no record, since no action began.
TEST_P(CliBadSettingsFileTest, NothingReachesTheLock)
{
    const TempJournal journal;
    LocksOnPorts locks{Com3, {}};
    const std::string file = journal.Write("bad.json", GetParam().text);
    for (const auto& arguments : {std::vector<std::string>{"write", "--from", file},
                                  std::vector<std::string>{"compare", file}}) {
        const CliOutcome outcome = RunCommandLine(arguments);
        EXPECT_EQ(outcome.exitCode, ExitUsage);
        // A prefix test: the message has to open with the program's name and the file's path.
        EXPECT_EQ(outcome.err.rfind("kasetron-cli: " + file + ": ", 0), 0u) << outcome.err;
        EXPECT_NE(outcome.err.find(GetParam().names), std::string::npos) << outcome.err;
    }
    EXPECT_TRUE(locks.At(Com3).Frames().empty());
    EXPECT_TRUE(journal.Records().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cli, CliBadSettingsFileTest,
    ::testing::Values(BadFileCase{"UnknownKey", R"({"t1": 5, "t9": 1})", "\"t9\""},
                      BadFileCase{"OutOfRange", R"({"t1": 300})", "t1: "},
                      BadFileCase{"Malformed", "{\n\"t1\": 5,\n}", "wierszu 3"},
                      BadFileCase{"Empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A settings file the system will not give: its path once, and the system's reason in Polish.
struct UnusableFileCase {
    const char* name;
    std::string under;  // the path below the test's folder
    std::string says;
};

// The template above would do the same for this type; being no template, this overload is the one
// chosen.
void PrintTo(const UnusableFileCase& row, std::ostream* out)
{
    *out << row.name;
}

class CliUnusableSettingsFileTest : public ::testing::TestWithParam<UnusableFileCase> {};

TEST_P(CliUnusableSettingsFileTest, NamesThePathOnceAndTheReasonInPolish)
{
    const TempJournal journal;
    // Used in two ways: as a file standing where a folder should be, and as a profile that is good
    // JSON but has no field.
    journal.Write("a-file", "{}");
    fs::create_directory(journal.Folder() / "a-folder");
    LocksOnPorts locks{Com3, {}};
    const std::string path = (journal.Folder() / GetParam().under).string();

    const CliOutcome outcome = RunCommandLine({"write", "--from", path});

    EXPECT_EQ(outcome.exitCode, ExitUsage);
    // Equality rules out a second mention of the path, which a search for the text would let
    // through.
    EXPECT_EQ(outcome.err, "kasetron-cli: " + path + ": " + GetParam().says + "\n");
    EXPECT_TRUE(locks.At(Com3).Frames().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cli, CliUnusableSettingsFileTest,
    ::testing::Values(UnusableFileCase{"Missing", "lock.json", "nie ma takiego pliku ani katalogu"},
                      UnusableFileCase{"UnderAFile", "a-file/lock.json", "część ścieżki nie jest katalogiem"},
                      UnusableFileCase{"AFolder", "a-folder", "to nie jest zwykły plik"},
                      UnusableFileCase{"NoProfile", "a-file", "profil nie podaje żadnego pola (door_sensor_open, "
                                                              "presence_nc, t1, t2, t3, n)"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- compare ----

struct CompareCase {
    const char* name;
    std::string file;
    int exitCode;
    std::string out;
};

class CliCompareTest : public ::testing::TestWithParam<CompareCase> {};

// The exit code tells the two results apart, ExitOk for equal and ExitDiffers for different, and
// the differences go to standard output.
TEST_P(CliCompareTest, ListsTheFieldsThatDifferAsDiffWould)
{
    const TempJournal journal;
    LocksOnPorts locks{Com3, {}};
    const CliOutcome outcome = RunCommandLine({"compare", journal.Write("profile.json", GetParam().file)});
    EXPECT_EQ(outcome.exitCode, GetParam().exitCode) << outcome.err;
    EXPECT_EQ(outcome.out, GetParam().out);
    // No write frame is among them: compare identifies the lock, reads its settings and stops.
    EXPECT_EQ(CommandsReceived(locks.At(Com3)), (std::vector<std::uint8_t>{CmdIdentify, CmdReadSettings}));
}

// Fields the file leaves out are not compared, so the first file matches without T2 or T3. In the
// second, T3 18 is the lock's own 0x12 and is not listed. The lines follow the tool's order of
// fields and not the file's, where t1 comes first.
INSTANTIATE_TEST_SUITE_P(
    Cli, CliCompareTest,
    ::testing::Values(CompareCase{"Equal", R"({"t1": 40, "door_sensor_open": false, "n": 1})", ExitOk,
                                  "Konfiguracja Zamka zgodna z plikiem.\n"},
                      CompareCase{"Different", R"({"t1": 50, "presence_nc": true, "t3": 18})", ExitDiffers,
                                  "presence_nc: Zamek false, plik true\nt1: Zamek 40, plik 50\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// 1 is a result: it needs a lock that was read. Any failure says more.
TEST(CliCompare, NoLockAndCommunicationErrorsAreNotHiddenByADifference)
{
    const TempJournal journal;
    const std::string file = journal.Write("profile.json", R"({"t1": 50})");
    {
        // The inner block ends this empty mapping before the locks below set up theirs.
        PortMapping nothing({});
        EXPECT_EQ(RunCommandLine({"compare", file}).exitCode, ExitNoLock);
    }
    LocksOnPorts locks{Com3, {}};
    // Nothing is let through and three requests are refused, one for each attempt at a read, so no
    // retry can succeed.
    locks.At(Com3).AddFault({Kind::Nak, CmdReadSettings, {}, 0, 3});
    EXPECT_EQ(RunCommandLine({"compare", file}).exitCode, ExitCommError);
}

// ---- read-back ----

class CliReadBackTest : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(CliReadBackTest, ALockThatStoredSomethingElseIsACommunicationError)
{
    const TempJournal journal;
    VirtualLockOptions options;
    // The lock stores these bytes whatever it is sent. 0x33 is 51, which neither command sends as
    // T1: write sends 50 and standard sends 40.
    options.state.storedOnWrite = {0x00, 0x33, 0x3C, 0x12, 0x01, 0xFF, 0xFF, 0xFF};
    LocksOnPorts locks{Com3, options};
    const CliOutcome outcome = RunCommandLine(GetParam());
    EXPECT_EQ(outcome.exitCode, ExitCommError);
    // The value sent is left out of the search because it differs between the two commands; what
    // the lock holds, 51, is the same for both.
    EXPECT_NE(outcome.err.find("t1: wysłano "), std::string::npos) << outcome.err;
    EXPECT_NE(outcome.err.find(", w Zamku 51\n"), std::string::npos) << outcome.err;
    EXPECT_NE(outcome.err.find("Błąd komunikacji z Zamkiem.\n"), std::string::npos) << outcome.err;
    // The line that reports a stored configuration must not appear when the read-back disagrees.
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(CommandsReceived(locks.At(Com3)), ReadWriteReadBack);
    const auto records = journal.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].outcome, Outcome::CommError);
    EXPECT_EQ(records[0].step, "verify");

    // Without this the commands of the first run would stand before those of the second in the
    // list checked below.
    locks.At(Com3).ClearFrames();
    std::vector<std::string> unchecked = GetParam();
    // The lock still stores 51, but without the read-back the tool has no way to notice, so the
    // same command now succeeds.
    unchecked.push_back("--no-verify");
    EXPECT_EQ(RunCommandLine(unchecked).exitCode, ExitOk);
    EXPECT_EQ(CommandsReceived(locks.At(Com3)),
              (std::vector<std::uint8_t>{CmdIdentify, CmdReadSettings, CmdWriteSettings}));
}

// The first argument alone names the test: GoogleTest accepts letters, digits and underscores in a
// name, which "--t1" would break, and names must differ within the suite.
INSTANTIATE_TEST_SUITE_P(Cli, CliReadBackTest,
                         ::testing::Values(std::vector<std::string>{"write", "--t1", "50"},
                                           std::vector<std::string>{"standard"}),
                         [](const auto& info) { return info.param.front(); });

// Pairs the way the write was run with what the restore of its record should do. writeExit is
// checked first, so that a restore is judged only after the write ended as planned.
struct RestoreAfterReadBackCase {
    const char* name;
    std::vector<std::string> write;
    int writeExit;
    int restoreExit;
    const char* says;  // on stderr at the restore ("": nothing)
};

class CliRestoreAfterReadBackTest : public ::testing::TestWithParam<RestoreAfterReadBackCase> {};

// A lock that kept 51 of a write of T1 50: the record's read-back says what the lock was left
// with, and the restore takes that lock as the record's own. Without a read-back the record
// knows only what was sent, and a refusal says so.
TEST_P(CliRestoreAfterReadBackTest, ChecksTheLockAgainstWhatTheWriteLeft)
{
    const TempJournal journal;
    VirtualLockOptions options;
    options.state.storedOnWrite = {0x00, 0x33, 0x3C, 0x12, 0x01, 0xFF, 0xFF, 0xFF};
    LocksOnPorts locks{Com3, options};
    VirtualLock& lock = locks.At(Com3);
    ASSERT_EQ(RunCommandLine(GetParam().write).exitCode, GetParam().writeExit);
    const std::string id = journal.Records().back().id;
    VirtualLockState mended = lock.State();
    // Lifts the override while keeping the settings already stored. Otherwise the lock would store
    // 51 on the restore's own write too, and that restore would fail its read-back.
    mended.storedOnWrite.reset();
    lock.SetState(mended);

    const CliOutcome outcome = RunCommandLine({"restore", id});

    EXPECT_EQ(outcome.exitCode, GetParam().restoreExit) << outcome.err;
    // An empty text is found in any string, so for the row that succeeds this check asks nothing.
    EXPECT_NE(outcome.err.find(GetParam().says), std::string::npos) << outcome.err;
    // After a restore T1 is back at 0x28. After a refusal the lock must still hold the 0x33 it
    // kept from the write.
    EXPECT_EQ(Hex(lock.State().settings),
              GetParam().restoreExit == ExitOk ? LockDefault : "00 33 3C 12 01 FF FF FF");
}

// The write that failed its read-back is the one that can be undone, because its record knows of
// the 51. The write that reported success recorded only the 50 it sent, which does not match the
// lock.
INSTANTIATE_TEST_SUITE_P(
    Cli, CliRestoreAfterReadBackTest,
    ::testing::Values(RestoreAfterReadBackCase{"ReadBackDiffered", {"write", "--t1", "50"}, ExitCommError, ExitOk, ""},
                      RestoreAfterReadBackCase{"NeverReadBack", {"write", "--t1", "50", "--no-verify"}, ExitOk,
                                               ExitUsage, " nie ma odczytu kontrolnego (--no-verify, "}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
