// The window's service journal against virtual locks: what a read and a write record, the
// record of each action's outcome, and that the journal changes nothing the lock receives or
// the operator sees, also when it cannot be written.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>

#include "ComPorts.h"
#include "FakeWindow.h"
#include "HexText.h"
#include "Journal.h"
#include "JournalSetting.h"
#include "JournalTable.h"
#include "LockFixture.h"
#include "NewRecord.h"
#include "RecordTexts.h"
#include "Sha256.h"
#include "Utf16.h"

namespace {

namespace fs = std::filesystem;
using Journal::Action;
using Journal::Outcome;
constexpr std::uint16_t OlderFirmware = 1;
constexpr std::uint16_t ImageFirmware = 2;

// A folder of the test's own, removed at its end.
class TempFolder {
public:
    TempFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "kasetron-window-journal-XXXXXX").string();
        Path = mkdtemp(pattern.data());
    }
    ~TempFolder() { fs::remove_all(Path); }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    fs::path Path;
};

// The window with its journal in a file of the test's own.
class WindowWithJournal : public ::testing::Test {
protected:
    std::vector<Journal::Record> Records() const { return Journal::ReadJournal(File).records; }

    std::string FileText() const
    {
        std::ifstream in(File, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    TempFolder Folder;
    fs::path File = Folder.Path / "journal.jsonl";
    JournalSetting Setting{File.string()};
};

// A command that answers with a status fails at its NAK; a read tries again, each time.
VirtualLockFault NakTo(std::uint8_t command, int times = 1)
{
    VirtualLockFault fault;
    fault.command = command;
    fault.count = times;
    return fault;
}

TEST_F(WindowWithJournal, AReadRecordsTheSettingsAndTheCardsItShowed)
{
    VirtualLockOptions options;
    options.state = LockWithSampleRecords();
    LocksOnPorts locks{Com1, options};
    FakeWindow window;

    window.Main.RdBtnClick();

    ASSERT_EQ(Records().size(), 1u);
    const Journal::Record& read = Records()[0];
    EXPECT_EQ(read.program, "kasetron");
    EXPECT_EQ(read.action, Action::Read);
    EXPECT_EQ(read.outcome, Outcome::Done);
    EXPECT_EQ(read.step, "");
    EXPECT_EQ(read.port, Com1);
    EXPECT_EQ(read.device, locks.At(Com1).Path());
    EXPECT_EQ(read.deviceWord, options.state.deviceWord);
    EXPECT_EQ(read.firmwareBefore, ImageFirmware);
    EXPECT_EQ(read.firmwareAfter, ImageFirmware);
    ASSERT_TRUE(read.settingsRead);
    const LockSettings& shown = *read.settingsRead;
    EXPECT_EQ(shown, options.state.settings);
    EXPECT_EQ(Utf8(window.T1Edit.Content), ByteText(shown[T1Byte]));
    EXPECT_EQ(Utf8(window.T3Edit.Content), ByteText(shown[T3Byte]));
    EXPECT_EQ(window.CBx1.Ticked, DoorSensorOpen(shown));
    EXPECT_FALSE(read.settingsWritten);
    EXPECT_EQ(read.card1, Journal::CardFingerprint(options.state.card1));
    EXPECT_EQ(read.card2, Journal::CardFingerprint(options.state.card2));

    // The cards open the room: neither their hex as the window shows it nor their bytes.
    const std::string text = FileText();
    for (const CardRecord& card : {options.state.card1, options.state.card2}) {
        std::string digits = HexBytes(card);
        std::erase(digits, ' ');
        for (const std::string& number : {CardToHex(card), HexBytes(card), digits})
            EXPECT_EQ(text.find(number), std::string::npos) << number;
    }
}

// What a write replaces is read from the lock it writes, in the same action: a write cut off,
// another lock of the model, or a change made on the lock since the window last read it all
// leave the truth in the record. The write that found settings the operator had not seen
// ended after its read, to ask: it wrote nothing, and says so; the write the operator then
// confirmed is a record of its own.
TEST_F(WindowWithJournal, AWriteRecordsTheSettingsBeforeAndAsWritten)
{
    LocksOnPorts locks{Com1, VirtualLockOptions{}};
    VirtualLock& lock = locks.At(Com1);
    const LockSettings atStart = lock.State().settings;
    FakeWindow window;
    window.Window.OnQuestion = [](const std::u16string&) { return true; };

    window.Main.RdBtnClick();
    TypeInto(window.T1Edit, u"77");
    window.Main.WrBtnClick();
    const LockSettings firstWritten = lock.State().settings;
    TypeInto(window.T2Edit, u"99");
    window.Main.WrBtnClick();
    const LockSettings secondWritten = lock.State().settings;
    lock.AddFault(NakTo(CmdWriteSettings));
    window.Main.WrBtnClick();
    // The cable moves to another lock of the model, with other settings and another card.
    VirtualLockState anotherLock = LockWithSampleRecords();
    lock.SetState(anotherLock);
    window.Main.WrBtnClick();
    anotherLock = lock.State();
    anotherLock.deviceWord = 0x0042;
    lock.SetState(anotherLock);
    window.Main.DefBtnClick();

    const std::vector<Journal::Record> records = Records();
    ASSERT_EQ(records.size(), 7u);
    EXPECT_NE(firstWritten, atStart);
    EXPECT_EQ(firstWritten[T1Byte], 77);
    EXPECT_EQ(secondWritten[T2Byte], 99);

    struct Expected {
        Action action;
        Outcome outcome;
        std::optional<LockSettings> before;
        std::optional<LockSettings> written;
    };
    const std::vector<Expected> expected = {
        {Action::Read, Outcome::Done, atStart, std::nullopt},
        {Action::Write, Outcome::Done, atStart, firstWritten},
        {Action::Write, Outcome::Done, firstWritten, secondWritten},
        {Action::Write, Outcome::CommError, secondWritten, secondWritten},
        {Action::Write, Outcome::Unconfirmed, LockWithSampleRecords().settings, std::nullopt},
        {Action::Write, Outcome::Done, LockWithSampleRecords().settings, secondWritten},
        {Action::Standard, Outcome::Done, secondWritten, StandardSettings},
    };
    for (std::size_t at = 0; at < expected.size(); ++at) {
        SCOPED_TRACE("record " + std::to_string(at));
        EXPECT_EQ(records[at].action, expected[at].action);
        EXPECT_EQ(records[at].outcome, expected[at].outcome);
        EXPECT_EQ(records[at].settingsRead, expected[at].before);
        EXPECT_EQ(records[at].settingsWritten, expected[at].written);
    }
    EXPECT_EQ(records[3].step, "write");
    EXPECT_EQ(records[4].step, "");
    EXPECT_EQ(window.Window.Questions.size(), 1u);
    EXPECT_EQ(records[6].deviceWord, 0x0042);
    EXPECT_EQ(records[1].card1, Journal::CardFingerprint(VirtualLockState{}.card1));
    EXPECT_EQ(records[5].card1, Journal::CardFingerprint(LockWithSampleRecords().card1))
        << "the cards of the lock that was written";
}

// A write that stopped to ask the operator wrote nothing and sent no write frame: one line, no
// "interrupted" one before it, with what it read and nothing written; the table names it so.
TEST_F(WindowWithJournal, AWriteStoppedToAskIsJournalledAsWritingNothing)
{
    VirtualLockOptions options;
    options.state = LockWithSampleRecords();
    LocksOnPorts locks{Com1, options};
    FakeWindow window;

    window.Main.DefBtnClick();

    ASSERT_EQ(window.Window.Questions.size(), 1u);
    const std::string text = FileText();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_NE(text.find(R"("outcome":"unconfirmed")"), std::string::npos) << text;
    ASSERT_EQ(Records().size(), 1u);
    const Journal::Record& stopped = Records()[0];
    EXPECT_EQ(stopped.action, Action::Standard);
    EXPECT_EQ(stopped.outcome, Outcome::Unconfirmed);
    EXPECT_EQ(stopped.step, "");
    EXPECT_EQ(stopped.settingsRead, options.state.settings);
    EXPECT_FALSE(stopped.settingsWritten);
    EXPECT_NE(Journal::JournalTable(Records()).find("wstrzymano przed zapisem"), std::string::npos);
}

// The record is on the disk, as interrupted, before the write frame leaves: a run killed
// during the write still says what the lock held.
TEST_F(WindowWithJournal, AWriteIsJournalledBeforeItsFrame)
{
    VirtualLockOptions options;
    std::string journalAtWrite;
    options.onFrame = [this, &journalAtWrite](const ReceivedFrame& frame) {
        if (frame.bytes.size() > 2 && frame.bytes[2] == CmdWriteSettings)
            journalAtWrite = FileText();
    };
    LocksOnPorts locks{Com1, options};
    FakeWindow window;

    window.Main.DefBtnClick();

    const std::vector<Journal::Record> atWrite = Journal::ParseJournal(journalAtWrite).records;
    ASSERT_EQ(atWrite.size(), 1u);
    EXPECT_EQ(atWrite[0].outcome, Outcome::Interrupted);
    EXPECT_EQ(atWrite[0].step, "write");
    EXPECT_EQ(atWrite[0].settingsRead, VirtualLockState{}.settings);
    EXPECT_EQ(atWrite[0].settingsWritten, StandardSettings);
    ASSERT_EQ(Records().size(), 1u);
    EXPECT_EQ(Records()[0].id, atWrite[0].id);
    EXPECT_EQ(Records()[0].outcome, Outcome::Done);
}

// An action that finds no lock names no port, whatever the action before it found.
TEST_F(WindowWithJournal, AnActionWithoutALockNamesNoPort)
{
    std::optional<LocksOnPorts> locks;
    locks.emplace(Com1, VirtualLockOptions{});
    FakeWindow window;
    window.Main.RdBtnClick();
    locks.reset();
    const PortMapping noPort(std::map<int, std::string>{});

    window.Main.RdBtnClick();

    const std::vector<Journal::Record> records = Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].port, Com1);
    EXPECT_EQ(records[1].outcome, Outcome::NoLock);
    EXPECT_EQ(records[1].port, 0);
    EXPECT_EQ(records[1].device, "");
}

// One record for each action; one of its own, before the action's, for an upgrade in it.
struct OutcomeCase {
    std::string name;
    std::optional<VirtualLockOptions> lock;  // none: no lock on any port
    std::vector<VirtualLockFault> faults;
    Handler action;
    struct Expected {
        Action action;
        Outcome outcome;
        std::string step;
        std::optional<std::uint16_t> firmwareBefore;
        std::optional<std::uint16_t> firmwareAfter;
    };
    std::vector<Expected> records;
};

void PrintTo(const OutcomeCase& outcomeCase, std::ostream* out)
{
    *out << outcomeCase.name;
}

class ActionOutcomes : public WindowWithJournal, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(ActionOutcomes, AreRecordedOncePerActionAndUpgrade)
{
    const OutcomeCase& outcomeCase = GetParam();
    std::optional<LocksOnPorts> locks;
    std::optional<PortMapping> noPort;
    if (outcomeCase.lock) {
        locks.emplace(Com1, *outcomeCase.lock);
        for (const VirtualLockFault& fault : outcomeCase.faults)
            locks->At(Com1).AddFault(fault);
    } else {
        noPort.emplace(std::map<int, std::string>{});
    }
    FakeWindow window;

    window.Main.Dispatch(outcomeCase.action);

    const std::vector<Journal::Record> records = Records();
    ASSERT_EQ(records.size(), outcomeCase.records.size());
    for (std::size_t at = 0; at < records.size(); ++at) {
        const OutcomeCase::Expected& expected = outcomeCase.records[at];
        SCOPED_TRACE("record " + std::to_string(at));
        EXPECT_EQ(records[at].action, expected.action);
        EXPECT_EQ(records[at].outcome, expected.outcome);
        EXPECT_EQ(records[at].step, expected.step);
        EXPECT_EQ(records[at].firmwareBefore, expected.firmwareBefore);
        EXPECT_EQ(records[at].firmwareAfter, expected.firmwareAfter);
        EXPECT_EQ(records[at].port, outcomeCase.lock ? Com1 : 0);
        const bool upgrade = expected.action == Action::Upgrade;
        EXPECT_EQ(records[at].imageSha256, upgrade ? Sha256Text(Sha256(BuiltInImage())) : "");
    }
}

const OutcomeCase OutcomeCases[] = {
    {"NoLock", std::nullopt, {}, &TMainWin::RdBtnClick, {{Action::Read, Outcome::NoLock, "", {}, {}}}},
    {"Identified", VirtualLockOptions{}, {}, &TMainWin::Activated,
     {{Action::Identify, Outcome::Done, "", ImageFirmware, ImageFirmware}}},
    {"UpgradedAtActivation", LockAtVersion(OlderFirmware), {}, &TMainWin::Activated,
     {{Action::Upgrade, Outcome::Done, "", OlderFirmware, ImageFirmware},
      {Action::Identify, Outcome::Done, "", OlderFirmware, ImageFirmware}}},
    {"UpgradeCutOff", LockAtVersion(OlderFirmware), {NakAtBlock(5)}, &TMainWin::Activated,
     {{Action::Upgrade, Outcome::CommError, "upgrade", OlderFirmware, {}},
      {Action::Identify, Outcome::CommError, "upgrade", OlderFirmware, {}}}},
    {"LockNotBackAfterTheUpgrade", LockAtVersion(OlderFirmware), {SilentAfterTheFirstIdentification()},
     &TMainWin::RdBtnClick,
     {{Action::Upgrade, Outcome::NoLock, "", OlderFirmware, {}},
      {Action::Read, Outcome::CommError, "read", OlderFirmware, {}}}},
    {"ReadRefused", VirtualLockOptions{}, {NakTo(CmdReadSettings, Attempts)}, &TMainWin::RdBtnClick,
     {{Action::Read, Outcome::CommError, "read", ImageFirmware, {}}}},
    {"StandardRefused", VirtualLockOptions{}, {NakTo(CmdWriteSettings)}, &TMainWin::DefBtnClick,
     {{Action::Standard, Outcome::CommError, "write", ImageFirmware, {}}}},
    {"Enrolment", VirtualLockOptions{}, {}, &TMainWin::ZezwBtnClick,
     {{Action::Enrol, Outcome::Done, "", ImageFirmware, ImageFirmware}}},
    {"EnrolmentRefused", VirtualLockOptions{}, {NakTo(CmdEnableCardEnrolment)}, &TMainWin::ZezwBtnClick,
     {{Action::Enrol, Outcome::CommError, "enrol", ImageFirmware, {}}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, ActionOutcomes, ::testing::ValuesIn(OutcomeCases),
                         [](const auto& info) { return info.param.name; });

// What the lock received and what the window showed, over a session that upgrades, reads,
// writes, enrols and meets a refused write.
struct Session {
    std::vector<std::vector<std::uint8_t>> frames;
    std::vector<std::u16string> messages;
    std::vector<std::u16string> errors;
    std::vector<std::u16string> fields;
    std::u16string device;

    bool operator==(const Session&) const = default;
};

Session RunSession()
{
    LocksOnPorts locks{Com1, LockAtVersion(OlderFirmware)};
    VirtualLock& lock = locks.At(Com1);
    FakeWindow window;
    window.Main.Dispatch(&TMainWin::Activated);
    window.Main.Dispatch(&TMainWin::RdBtnClick);
    TypeInto(window.T1Edit, u"77");
    window.Main.Dispatch(&TMainWin::WrBtnClick);
    window.Main.Dispatch(&TMainWin::ZezwBtnClick);
    lock.AddFault(NakTo(CmdWriteSettings));
    window.Main.Dispatch(&TMainWin::DefBtnClick);
    return {FrameBytes(lock.Frames()),
            window.Window.Messages,
            window.Window.Errors,
            {window.T1Edit.Content, window.T2Edit.Content, window.T3Edit.Content, window.NEdit.Content,
             window.K1Edit.Content, window.K2Edit.Content},
            window.DevLbl.Text};
}

constexpr std::size_t SessionRecords = 6;  // upgrade, identify, read, write, enrol, standard

// A journal in a file, one that names a device, and one whose folder is a file.
struct JournalPlace {
    std::string name;
    std::string (*path)(const fs::path& folder);
    bool written;
};

void PrintTo(const JournalPlace& place, std::ostream* out)
{
    *out << place.name;
}

class JournalPlaces : public ::testing::TestWithParam<JournalPlace> {};

TEST_P(JournalPlaces, ChangeNothingOnTheWireNorOnTheScreen)
{
    Session withoutJournal;
    {
        const JournalSetting off("");
        withoutJournal = RunSession();
    }
    ASSERT_EQ(withoutJournal.messages.size(), 1u) << "the refused write is the session's one message";

    TempFolder folder;
    std::ofstream(folder.Path / "a-file");
    const std::string path = GetParam().path(folder.Path);
    const JournalSetting setting(path);

    EXPECT_EQ(RunSession(), withoutJournal);
    EXPECT_EQ(Journal::ReadJournal(path).records.size(), GetParam().written ? SessionRecords : 0u);
}

const JournalPlace Places[] = {
    {"File", [](const fs::path& folder) { return (folder / "journal.jsonl").string(); }, true},
    {"Device", [](const fs::path&) { return std::string("/dev/full"); }, false},
    {"FolderIsAFile", [](const fs::path& folder) { return (folder / "a-file" / "journal.jsonl").string(); }, false},
};

INSTANTIATE_TEST_SUITE_P(Journal, JournalPlaces, ::testing::ValuesIn(Places),
                         [](const auto& info) { return info.param.name; });

}  // namespace
