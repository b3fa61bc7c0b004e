// The journal's file: where it is, appends from two programs at once, each flushed to the disk,
// a line torn by a crash or cut short by a full disk, a file that cannot be written, its mode,
// and that no card number reaches it.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <set>

#include "FakeDeviceTree.h"
#include "FsyncProbe.h"
#include "HexText.h"
#include "Journal.h"
#include "NewRecord.h"
#include "PortTable.h"
#include "RecordJson.h"
#include "RecordTexts.h"
#include "SampleRecords.h"

namespace {

namespace fs = std::filesystem;

// For both variables std::nullopt and "" are different inputs: the first leaves the variable
// unset, the second sets it to nothing. The cases below show that an empty journal variable turns
// the journal off while an unset one falls through to the state folder.
struct PathCase {
    std::string name;
    std::optional<std::string> journal;    // KASETRON_JOURNAL
    std::optional<std::string> stateHome;  // XDG_STATE_HOME
    std::optional<std::string> expected;   // nothing: the journal is off
};

// GoogleTest finds this by argument-dependent lookup and prints the name for a failed case instead
// of the struct's raw bytes, so it has to stay in the namespace of PathCase.
void PrintTo(const PathCase& pathCase, std::ostream* out)
{
    *out << pathCase.name;
}

class JournalPathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(JournalPathTest, FollowsTheEnvironment)
{
    const PathCase& pathCase = GetParam();
    Environment environment;
    // The fallback path is built from HOME, so it is pinned here; with the real one the expected
    // "/home/technik/..." texts would depend on who runs the test.
    environment.Set("HOME", "/home/technik");
    environment.Set(Journal::JournalVariable, pathCase.journal);
    environment.Set("XDG_STATE_HOME", pathCase.stateHome);
    const auto path = Journal::JournalPath();
    // A fatal check, because the comparison below dereferences the expected path: once both sides
    // agree on having a value, that is sound.
    ASSERT_EQ(path.has_value(), pathCase.expected.has_value());
    if (path) {
        EXPECT_EQ(path->string(), *pathCase.expected);
    }
}

// The journal variable wins over the state folder: "/state" is set in the first three cases and
// shows in none of their results. Without it, an absolute XDG_STATE_HOME gets
// "/kasetron/journal.jsonl" appended, while an unset, empty or relative one gives way to
// ".local/state" under HOME.
INSTANTIATE_TEST_SUITE_P(
    Journal, JournalPathTest,
    ::testing::Values(
        PathCase{"VariableSet", "/tmp/j/journal.jsonl", "/state", "/tmp/j/journal.jsonl"},
        PathCase{"VariableEmptyTurnsItOff", "", "/state", std::nullopt},
        PathCase{"NullDeviceTurnsItOff", "/dev/null", "/state", std::nullopt},
        PathCase{"StateHomeSet", std::nullopt, "/state", "/state/kasetron/journal.jsonl"},
        PathCase{"StateHomeUnset", std::nullopt, std::nullopt, "/home/technik/.local/state/kasetron/journal.jsonl"},
        PathCase{"StateHomeEmpty", std::nullopt, "", "/home/technik/.local/state/kasetron/journal.jsonl"},
        PathCase{"StateHomeRelativeIsIgnored", std::nullopt, "state", "/home/technik/.local/state/kasetron/journal.jsonl"}),
    [](const ::testing::TestParamInfo<PathCase>& info) { return info.param.name; });

TEST(JournalAppend, GoesWhereTheVariableSaysAndNowhereWhenItIsEmpty)
{
    TempFolder folder;
    // Neither "a" nor "b" is made here, so the first append succeeds only if it creates the
    // missing parent folders itself.
    const fs::path file = folder.Path() / "a" / "b" / "journal.jsonl";
    Environment environment;
    environment.Set(Journal::JournalVariable, file.string());
    EXPECT_EQ(Journal::Append(FullRecord()), "");
    EXPECT_EQ(Journal::ReadJournal(file).records, std::vector<Journal::Record>{FullRecord()});

    environment.Set(Journal::JournalVariable, "");
    // A journal turned off is no failure: the error text stays empty, and the count below remains
    // 1 because nothing was added to the earlier file.
    EXPECT_EQ(Journal::Append(FullRecord()), "");
    EXPECT_EQ(Journal::ReadJournal(file).records.size(), 1u);
}

TEST(JournalAppend, CreatesTheFileForItsOwnerAlone)
{
    TempFolder folder;
    const fs::path file = folder.Path() / "journal.jsonl";
    // With no mask the file keeps exactly the bits it was created with. Under a mask such as 077,
    // a file asked for as 0666 would come out as 0600 too and the test would prove nothing.
    const mode_t previous = umask(0);
    const std::string error = Journal::AppendTo(file, FullRecord());
    // The mask belongs to the whole process, so it is restored before the first ASSERT, which
    // returns from the test when it fails.
    umask(previous);
    ASSERT_EQ(error, "");
    struct stat status {};
    ASSERT_EQ(stat(file.c_str(), &status), 0);
    // st_mode also carries the file type: a regular file reads 0100600, and masking with 07777
    // leaves 0600 along with any setuid, setgid or sticky bit.
    EXPECT_EQ(status.st_mode & 07777, static_cast<mode_t>(0600));
}

// Each child appends its own records; with one write per record on an append-only
// descriptor none is lost and none is torn by the other's.
TEST(JournalAppend, TwoProgramsAtOnceLoseNoLine)
{
    constexpr int RecordsEach = 1000;
    TempFolder folder;
    const fs::path file = folder.Path() / "journal.jsonl";
    std::vector<pid_t> children;
    for (const char* program : {"first", "second"}) {
        const pid_t child = fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            int failures = 0;
            for (int at = 0; at < RecordsEach; ++at) {
                Journal::Record record = FullRecord();
                // Ids run from "first-0" to "second-999" with no repeats, so the parent can tell a
                // lost record from one that was written twice.
                record.id = std::string(program) + "-" + std::to_string(at);
                failures += Journal::AppendTo(file, record).empty() ? 0 : 1;
            }
            // The child reports through its exit status, since a failed expectation would be
            // recorded in its own copy of the memory. _exit runs no destructors or exit handlers
            // and flushes no inherited stdio buffers, so the parent's objects and output are not
            // handled a second time.
            _exit(failures == 0 ? 0 : 1);
        }
        children.push_back(child);
    }
    // Both children must have ended before the file is read, or the counts below would be taken
    // from a journal still growing.
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const Journal::JournalRead read = Journal::ReadJournal(file);
    EXPECT_EQ(read.skipped, 0u);
    std::set<std::string> ids;
    for (const Journal::Record& record : read.records)
        ids.insert(record.id);
    EXPECT_EQ(read.records.size(), 2u * RecordsEach);
    // Both totals must be 2000: the record count shows that no line is missing, the set that none
    // of them stands in for another.
    EXPECT_EQ(ids.size(), 2u * RecordsEach);
}

TEST(JournalAppend, ATornLastLineIsSkippedAndTheNextRecordStartsANewLine)
{
    TempFolder folder;
    const fs::path file = folder.Path() / "journal.jsonl";
    const std::string whole = Journal::RecordLine(BareRecord("first")) + "\n";
    // The first 40 characters of a line without its newline, as a program stopped in the middle of
    // a write would leave it.
    const std::string torn = Journal::RecordLine(BareRecord("torn")).substr(0, 40);
    WriteText(file, whole + torn);

    const Journal::JournalRead before = Journal::ReadJournal(file);
    EXPECT_EQ(before.records, std::vector<Journal::Record>{BareRecord("first")});
    EXPECT_EQ(before.skipped, 1u);

    ASSERT_EQ(Journal::AppendTo(file, BareRecord("after")), "");
    // The append sees that the file does not end in a newline and puts one before its record.
    // Without it the new line would be glued to the torn one and both would be unreadable. The
    // torn bytes themselves stay as they were.
    EXPECT_EQ(FileText(file), whole + torn + "\n" + Journal::RecordLine(BareRecord("after")) + "\n");
    const Journal::JournalRead after = Journal::ReadJournal(file);
    EXPECT_EQ(after.records, (std::vector<Journal::Record>{BareRecord("first"), BareRecord("after")}));
    EXPECT_EQ(after.skipped, 1u);
}

// The counterpart of the torn line: a newline goes in front of a record only when the file's last
// byte is not one already.
TEST(JournalAppend, AWholeFileGetsNoEmptyLine)
{
    TempFolder folder;
    const fs::path file = folder.Path() / "journal.jsonl";
    ASSERT_EQ(Journal::AppendTo(file, BareRecord("one")), "");
    ASSERT_EQ(Journal::AppendTo(file, BareRecord("two")), "");
    EXPECT_EQ(FileText(file),
              Journal::RecordLine(BareRecord("one")) + "\n" + Journal::RecordLine(BareRecord("two")) + "\n");
}

// A record counts as written once it is on the disk: each append flushes the journal's own
// file, after its line is in it.
TEST(JournalAppend, FlushesTheFileAfterEachWrite)
{
    TempFolder folder;
    const fs::path file = folder.Path() / "journal.jsonl";
    ForgetFlushes();
    ASSERT_EQ(Journal::AppendTo(file, BareRecord("one")), "");
    // The size is taken between the two appends because it is what the first flush must have seen;
    // later the file is longer.
    const auto afterOne = static_cast<off_t>(fs::file_size(file));
    ASSERT_EQ(Journal::AppendTo(file, BareRecord("two")), "");
    struct stat journal {};
    ASSERT_EQ(stat(file.c_str(), &journal), 0);
    // Matching by device and inode leaves out flushes of other files. The recorded sizes prove the
    // order: a flush made before its line was written would show the previous, smaller size.
    EXPECT_EQ(FlushedSizes(journal.st_dev, journal.st_ino), (std::vector<off_t>{afterOne, journal.st_size}));
}

struct UnwritableCase {
    std::string name;
    std::string path;  // "@" stands for the test's own folder
    std::string says;  // a part of the error; empty: the path's folder
};

void PrintTo(const UnwritableCase& unwritable, std::ostream* out)
{
    *out << unwritable.name;
}

class UnwritableJournalTest : public ::testing::TestWithParam<UnwritableCase> {};

// The port guard fails the test if the device is opened at all.
TEST_P(UnwritableJournalTest, GivesAnErrorThatNamesThePath)
{
    TempFolder folder;
    // A regular file where a folder is needed: the path through it can be neither created nor
    // opened.
    WriteText(folder.Path() / "plain-file", "not a folder");
    std::string path = GetParam().path;
    // "@/plain-file/journal.jsonl" becomes the folder's path followed by
    // "/plain-file/journal.jsonl", and a bare "@" becomes the folder itself, which cannot be
    // opened as a file to write.
    if (path.starts_with("@"))
        path = folder.Path().string() + path.substr(1);
    // For "/dev/full" the text looked for is "/dev". The case with an empty path has no parent
    // folder, so it has to bring its own text.
    const std::string says = GetParam().says.empty() ? fs::path(path).parent_path().string() : GetParam().says;
    // Searching for an empty string succeeds in any text, even an empty error, so an empty
    // expectation would let the test pass without checking anything.
    ASSERT_FALSE(says.empty());
    std::string error;
    // Failures come back as text and must not escape as exceptions, which std::filesystem calls
    // throw unless given an error code.
    EXPECT_NO_THROW(error = Journal::AppendTo(path, FullRecord()));
    EXPECT_NE(error.find(says), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Journal, UnwritableJournalTest,
    ::testing::Values(UnwritableCase{"UnderARegularFile", "@/plain-file/journal.jsonl", ""},
                      UnwritableCase{"ADevice", "/dev/full", ""}, UnwritableCase{"AFolder", "@", ""},
                      UnwritableCase{"NoHome", "", "nie wiadomo, gdzie zapisać dziennik: brak katalogu domowego"}),
    [](const ::testing::TestParamInfo<UnwritableCase>& info) { return info.param.name; });

// A full disk: the file may not grow. The child ignores SIGXFSZ so that the write fails.
TEST(JournalAppend, AWriteThatFailsIsReported)
{
    TempFolder folder;
    const fs::path file = folder.Path() / "journal.jsonl";
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit noGrowth{0, 0};
        // The limit is set in the child because it holds for a whole process, and a lowered hard
        // limit cannot be raised again without privileges. In the test process it would hit every
        // later test.
        setrlimit(RLIMIT_FSIZE, &noGrowth);
        const std::string error = Journal::AppendTo(file, FullRecord());
        // Status 0 means the error named the file; an empty error, which stands for success, ends
        // in 1.
        _exit(error.find(file.string()) != std::string::npos ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child got no error naming the file";
}

// The file size limit a few bytes past the last record: the write stores part of the line.
// Append says so, and the part it left is no record to a reader.
TEST(JournalAppend, AWriteCutShortIsReportedAndLeavesNoRecord)
{
    // It must be smaller than the length of a record line, so that the write begins but cannot
    // finish.
    constexpr off_t BytesLetThrough = 10;
    TempFolder folder;
    const fs::path file = folder.Path() / "journal.jsonl";
    WriteText(file, JournalText({BareRecord("first")}));
    const auto before = static_cast<off_t>(fs::file_size(file));
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        // With a file of 300 bytes the limit is 310: the system stores ten bytes and returns that
        // short count instead of an error, so an append that looked only for a failed write would
        // take the record as stored.
        const rlimit fewMore{static_cast<rlim_t>(before + BytesLetThrough), static_cast<rlim_t>(before + BytesLetThrough)};
        setrlimit(RLIMIT_FSIZE, &fewMore);
        const std::string error = Journal::AppendTo(file, FullRecord());
        _exit(error.find(file.string()) != std::string::npos ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a record cut short was reported as written";
    // Guards the test itself: exactly ten more bytes show that the limit struck inside the line,
    // and that the append leaves the fragment in place.
    EXPECT_EQ(static_cast<off_t>(fs::file_size(file)), before + BytesLetThrough) << "the write was not cut short";
    const Journal::JournalRead read = Journal::ReadJournal(file);
    EXPECT_EQ(read.records, std::vector<Journal::Record>{BareRecord("first")});
    EXPECT_EQ(read.skipped, 1u);
}

TEST(JournalRead, AFileNotThereHoldsNoRecordsAndADeviceIsNotRead)
{
    TempFolder folder;
    const Journal::JournalRead missing = Journal::ReadJournal(folder.Path() / "none.jsonl");
    EXPECT_TRUE(missing.records.empty());
    // A journal that does not exist yet is an ordinary empty one, not an error.
    EXPECT_EQ(missing.error, "");
    // This device never reports an end of file, so it has to be refused; reading it to its end
    // would not return.
    EXPECT_NE(Journal::ReadJournal("/dev/zero").error, "");
}

// A card opens the room: neither its bytes in any spelling nor anything longer than the
// fingerprint may reach the file.
TEST(JournalCards, NoCardNumberReachesTheFile)
{
    const CardRecord card1{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0x00};
    const CardRecord card2{0x12, 0x34, 0x56, 0x78, 0x90, 0x12, 0x34, 0x56, 0x78, 0x90};
    Journal::Record record = Journal::NewRecord("kasetron-cli", Journal::Action::Read);
    record.card1 = Journal::CardFingerprint(card1);
    record.card2 = Journal::CardFingerprint(card2);
    TempFolder folder;
    const fs::path file = folder.Path() / "journal.jsonl";
    ASSERT_EQ(Journal::AppendTo(file, record), "");
    const std::string text = FileText(file);
    for (const CardRecord& card : {card1, card2}) {
        const std::string hex = CardToHex(card);
        // The third spelling is the raw bytes. Built from iterators, the string keeps the 0x00
        // that ends card1, where a C string would stop.
        for (const std::string& spelling : {hex, HexBytes(card), std::string(card.begin(), card.end())}) {
            EXPECT_EQ(text.find(spelling), std::string::npos) << spelling;
            std::string lower = spelling;
            // The parameter is unsigned char because std::tolower is undefined for negative
            // values, which bytes such as 0x88 become where char is signed.
            std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
            EXPECT_EQ(text.find(lower), std::string::npos) << lower;
        }
        // A shortened number is a leak as well, so the start of the hex text may not appear
        // either.
        EXPECT_EQ(text.find(hex.substr(0, 6)), std::string::npos);
    }
    EXPECT_EQ(record.card1.size(), Journal::CardFingerprintDigits);
}

TEST(JournalCards, TheFingerprintChangesWithTheCard)
{
    CardRecord card{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0x00};
    const std::string before = Journal::CardFingerprint(card);
    // Just the last byte changes, so a fingerprint computed from the leading bytes alone would
    // fail here.
    card[9] = 0x01;
    EXPECT_NE(Journal::CardFingerprint(card), before);
}

TEST(JournalNewRecord, FillsWhoWhereAndWhen)
{
    const Journal::Record first = Journal::NewRecord("kasetron", Journal::Action::Upgrade);
    EXPECT_FALSE(first.user.empty());
    EXPECT_FALSE(first.host.empty());
    EXPECT_FALSE(first.version.empty());
    EXPECT_EQ(first.program, "kasetron");
    EXPECT_EQ(first.action, Journal::Action::Upgrade);
    // The new record must survive its own round trip: what is written as a line has to be accepted
    // by the parser that reads journals.
    EXPECT_TRUE(Journal::RecordFromLine(Journal::RecordLine(first)).has_value());
}

// A thousand records take a few milliseconds: most share their millisecond with others, and
// only the random part tells them apart.
TEST(JournalNewRecord, IdsDifferWithinAMillisecond)
{
    constexpr std::size_t Records = 1000;
    std::set<std::string> ids;
    for (std::size_t at = 0; at < Records; ++at)
        ids.insert(Journal::NewRecord("kasetron-cli", Journal::Action::Read).id);
    // The set drops duplicates, so one repeated id would make it smaller than the number of
    // records created.
    EXPECT_EQ(ids.size(), Records);
}

TEST(JournalNewRecord, TimeAndIdAreUtcToTheMillisecond)
{
    using namespace std::chrono;
    // sys_days counts from midnight UTC, so the expected texts do not depend on the machine's time
    // zone. Seven milliseconds show the padding to three digits, "007".
    const system_clock::time_point moment = sys_days(year(2024) / 5 / 1) + hours(10) + minutes(22) + seconds(33) +
                                            milliseconds(7);
    EXPECT_EQ(Journal::TimeText(moment), "2024-05-01T10:22:33.007Z");
    // The id takes the low 24 bits of the random number as six lowercase hex digits: 0xAB4F9A2C
    // gives "4f9a2c", and the top byte AB is dropped.
    EXPECT_EQ(Journal::RecordId(moment, 0xAB4F9A2C), "20240501-102233007-4f9a2c");
}

TEST(JournalNewRecord, DescribesThePortFromTheTable)
{
    Environment environment;
    // Colons separate the entries and ports count from 1, so the two leading colons leave ports 1
    // and 2 empty and make this device port 3.
    environment.Set("KASETRON_PORTS", "::/tmp/kasetron-no-such-device");
    Journal::Record record = BareRecord("port");
    Journal::DescribePort(record, 3, SerialOs::ListPorts());
    EXPECT_EQ(record.port, 3);
    // The device does not have to exist: its path is still recorded, and the USB vendor id stays
    // empty.
    EXPECT_EQ(record.device, "/tmp/kasetron-no-such-device");
    EXPECT_EQ(record.usbVendorId, "");
}

// An FTDI adapter, 0403:6001, as the system's listing shows it: the record names its ids and
// serial number, each from its own attribute.
TEST(JournalNewRecord, DescribesTheUsbAdapterBehindThePort)
{
    FakeDeviceTree tree;
    const std::string adapter = "pci0000:00/0000:00:14.0/usb1/1-1";
    tree.SetAttribute(adapter, "idVendor", "0403");
    tree.SetAttribute(adapter, "idProduct", "6001");
    tree.SetAttribute(adapter, "serial", "A10K3ZQ1");
    // The tty lies two levels below the folder that holds the attributes, inside the interface
    // folder "1-1:1.0", so the listing has to climb from the tty to the adapter to find them.
    const std::string tty = adapter + "/1-1:1.0/ttyUSB0";
    tree.AddSysDevice(tty, "usb-serial");
    tree.LinkTty("ttyUSB0", tty);
    const std::string node = tree.AddNode("ttyUSB0");
    Journal::Record record = BareRecord("adapter");

    // Listing from the fake tree's roots keeps adapters plugged into the test machine out of the
    // result, so port 1 is the node added above.
    Journal::DescribePort(record, 1, ListPortsFrom(tree.Roots(), CurrentUser(), nullptr));

    EXPECT_EQ(record.port, 1);
    EXPECT_EQ(record.device, node);
    EXPECT_EQ(record.usbVendorId, "0403");
    EXPECT_EQ(record.usbProductId, "6001");
    EXPECT_EQ(record.usbSerial, "A10K3ZQ1");
}

}  // namespace
