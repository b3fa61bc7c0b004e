// The operator's actions under Wine against a virtual lock on COM3, and the upgrade: what goes
// on the wire, what the window shows afterwards, its messages, and that it keeps answering
// Windows while an upgrade holds it.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "FirmwareImage.h"
#include "Journal.h"
#include "LockFixture.h"
#include "P40Bank.h"
#include "Records.h"
#include "WineWindow.h"

namespace {

using namespace std::chrono_literals;
using VirtualLockFaults::Kind;

constexpr auto WatchTimeout = std::chrono::seconds(120);

// The no-lock message ends with the troubleshooting page as the program found it beside
// itself (or, in a build that made no HTML, in the source tree): a file that is there, named
// as Windows names it under Wine, the root on drive Z:.
bool NamesTheTroubleshootingPage(const std::string& text)
{
    const std::string lastLine = "\n\nPrzyczyny i co z nimi zrobić: Z:\\";
    const std::size_t at = text.rfind(lastLine);
    if (at == std::string::npos)
        return false;
    std::string path = "/" + text.substr(at + lastLine.size());
    std::replace(path.begin(), path.end(), '\\', '/');
    const std::string name = std::filesystem::path(path).filename().string();
    return (name == "troubleshooting.html" || name == "troubleshooting.md") && std::filesystem::is_regular_file(path);
}

// What the operator sees in the settings group.
struct FieldTexts {
    bool doorSensorOpen;
    bool presenceNc;
    std::string t1, t2, t3, n;
    std::string t1Readout, t2Readout, t3Readout;

    bool operator==(const FieldTexts&) const = default;
};

void PrintTo(const FieldTexts& texts, std::ostream* out)
{
    *out << texts.doorSensorOpen << ' ' << texts.presenceNc << " [" << texts.t1 << ' ' << texts.t2 << ' ' << texts.t3
         << ' ' << texts.n << "] [" << texts.t1Readout << "] [" << texts.t2Readout << "] [" << texts.t3Readout << ']';
}

FieldTexts FieldsOf(const Snapshot& look)
{
    return {look["CBx1"].Flag("checked"), look["CBx2"].Flag("checked"), look.Text("T1Edit"), look.Text("T2Edit"),
            look.Text("T3Edit"), look.Text("NEdit"), look.Text("T1Lbl"), look.Text("T2Lbl"), look.Text("T3Lbl")};
}

const FieldTexts Standard = {false, false, "40", "60", "18", "1", "= 4,0 sek", "= 10min 00sek", "= 3min 00sek"};
const FieldTexts Typed = {false, true, "7", "100", "5", "3", "= 0,7 sek", "= 16min 40sek", "= 0min 50sek"};

// The operator's own values (Typed), different from whatever a test's lock holds, typed over
// what the fields show (three characters at most).
void TypeFields(RunningWindow& window)
{
    ASSERT_TRUE(window.Click("CBx2"));
    for (const auto& [field, keys] : {std::pair{"T1Edit", "7"}, {"T2Edit", "100"}, {"T3Edit", "5"}, {"NEdit", "3"}}) {
        ASSERT_TRUE(window.Click(field));
        for (const char* key : {"End", "BackSpace", "BackSpace", "BackSpace"})
            ASSERT_TRUE(PressKey(key));
        ASSERT_TRUE(TypeKeys(keys));
    }
}

// The read that the operator starts a visit with, once the window has identified the lock.
void ReadTheLock(RunningWindow& window)
{
    ASSERT_TRUE(window.FramesArrived(1));
    window.TheLock().ClearFrames();
    ASSERT_TRUE(window.Click("RdBtn"));
    ASSERT_TRUE(window.FramesArrived(2));
    window.Look();
}

std::string PixelOf(const std::string& picture, int x, int y)
{
    const std::string at = "p{" + std::to_string(x) + "," + std::to_string(y) + "}";
    Program convert({"convert", picture, "-format",
                     "%[fx:int(255*" + at + ".r+0.5)],%[fx:int(255*" + at + ".g+0.5)],%[fx:int(255*" + at + ".b+0.5)]\n",
                     "info:"});
    return convert.ReadLine(Clock::now() + AnswerTimeout).value_or("");
}

// The lock answers no identification at first, as if none were there; closing the message
// activates the window again, which must not look for the lock again. The lock answers from
// then on, so a second search would show in what reaches it before the operator's read.
TEST(WineWindow, NoLockAtStartSaysSoOnceAndClosingTheMessageStartsNoSearch)
{
    RunningWindow window(LockWith());
    window.TheLock().AddFault(FaultOn(Kind::Nak, CmdIdentify, 2));
    ASSERT_TRUE(window.Open());

    const Snapshot atStart = window.WaitForMessage();
    ASSERT_TRUE(atStart.message);
    const ProbeLine& box = *atStart.message;
    EXPECT_EQ(Headline(box["text"]), NoConnection);
    EXPECT_NE(box["text"].find("\nCOM3 (\\\\.\\COM3): Zamek odmówił identyfikacji (NAK) — wyłącz i włącz zasilanie "
                              "Zamka, potem spróbuj ponownie\n"),
              std::string::npos)
        << box["text"];
    EXPECT_TRUE(NamesTheTroubleshootingPage(box["text"])) << box["text"];
    EXPECT_EQ(box["title"], "Kasetron");
    EXPECT_EQ(box["buttons"], "OK");
    EXPECT_FALSE(box.Flag("icon"));
    EXPECT_TRUE(box.Flag("owner")) << "modal to the window";
    EXPECT_TRUE(CentredOnTheScreen(box)) << box["offcentre"];
    EXPECT_EQ(atStart.Text("DevLbl"), DevicePrefix + "?");
    EXPECT_EQ(window.TheLock().CountFrames(CmdIdentify), 2);
    SavePicture(box.Rect("frame"), "windows-message.png");

    ASSERT_TRUE(window.CloseMessage());
    EXPECT_EQ(window.Look().Text("DevLbl"), DevicePrefix + "?");
    ASSERT_TRUE(window.Click("RdBtn"));
    ASSERT_TRUE(window.FramesArrived(4));

    EXPECT_EQ(CommandsReceived(window.TheLock()),
              (std::vector<std::uint8_t>{CmdIdentify, CmdIdentify, CmdIdentify, CmdReadSettings}));
    const Snapshot afterRead = window.Look();
    EXPECT_FALSE(afterRead.message);
    EXPECT_EQ(afterRead.Text("DevLbl"), DevicePrefix + "3.2");
    EXPECT_EQ(window.Close(), 0);
}

TEST(WineWindow, ReadFillsTheFields)
{
    RunningWindow window(LockWith(LockWithSampleRecords()));
    ASSERT_TRUE(window.Open());
    ASSERT_TRUE(window.FramesArrived(1));
    window.TheLock().ClearFrames();

    ASSERT_TRUE(window.Click("RdBtn"));
    ASSERT_TRUE(window.FramesArrived(2));

    const Snapshot look = window.LookOnceTextIs("T1Edit", "30");
    EXPECT_EQ(FieldsOf(look), (FieldTexts{true, false, "30", "6", "12", "2", "= 3,0 sek", "= 1min 00sek", "= 2min 00sek"}));
    EXPECT_EQ(look.Text("K1Edit"), "00010203040506070809");
    EXPECT_EQ(look.Text("K2Edit"), "ABABABABABABABABABAB");
    EXPECT_EQ(FrameBytes(window.TheLock().Frames()), (std::vector{Frame(CmdIdentify), Frame(CmdReadSettings)}));
    EXPECT_EQ(MessageText(look), "<no message>");
    EXPECT_FALSE(look["RdProgrBar"].Flag("visible"));
    EXPECT_EQ(look["RdProgrBar"].Number("position"), 100) << "the bar ran to its end before it was hidden";
    const Box frame = look.window.Rect("frame");
    if (const std::optional<std::string> picture = SavePicture(frame, "windows-main.png")) {
        const std::vector<int> origin = Numbers(look.window["origin"]);
        ASSERT_EQ(origin.size(), 2U);
        EXPECT_EQ(PixelOf(*picture, origin[0] - frame.left + 4, origin[1] - frame.top + 4), look.window["buttonface"])
            << "the window's background is the button face colour";
    }
    EXPECT_EQ(window.Close(), 0);
}

// What a write sends after a read: the window's record as the operator left it, or the
// standard settings, which the window shows first. The write bar has run to its end before the
// record went out.
struct WritingCase {
    const char* name;
    const char* button;
    std::array<std::uint8_t, 8> record;
    FieldTexts fields;
};

void PrintTo(const WritingCase& writing, std::ostream* out)
{
    *out << writing.name;
}

const WritingCase WritingCases[] = {
    {"WriteSendsTheWindowsRecord", "WrBtn", {0x02, 0x07, 0x64, 0x05, 0x03, 0xFF, 0xFF, 0xFF}, Typed},
    {"StandardSettingsAreShownAndWritten", "DefBtn", {0x00, 0x28, 0x3C, 0x12, 0x01, 0xFF, 0xFF, 0xFF}, Standard},
};

class Writing : public ::testing::TestWithParam<WritingCase> {};

TEST_P(Writing, SendsTheRecordAfterTheIdentification)
{
    const WritingCase& writing = GetParam();
    // No option ticked, so that TypeFields' click ticks "Rozwierny czujnik obecności".
    VirtualLockState state;
    state.settings = {0x00, 0x01, 0x02, 0x03, 0x02, 0xFF, 0xFF, 0xFF};
    RunningWindow window(LockWith(state));
    ASSERT_TRUE(window.Open());
    ReadTheLock(window);
    TypeFields(window);
    window.TheLock().ClearFrames();

    ASSERT_TRUE(window.Click(writing.button));
    ASSERT_TRUE(window.FramesArrived(4));

    // What the write replaces is read first, and what it wrote is read back.
    EXPECT_EQ(FrameBytes(window.TheLock().Frames()),
              (std::vector{Frame(CmdIdentify), Frame(CmdReadSettings), Frame(CmdWriteSettings, writing.record),
                           Frame(CmdReadSettings)}));
    EXPECT_EQ(window.TheLock().State().settings, writing.record);
    const Snapshot look = window.Look();
    EXPECT_EQ(FieldsOf(look), writing.fields);
    EXPECT_EQ(MessageText(look), "<no message>");
    EXPECT_FALSE(look["WrProgrBar"].Flag("visible"));
    EXPECT_EQ(look["WrProgrBar"].Number("position"), 100);
    EXPECT_EQ(window.Close(), 0);
}

INSTANTIATE_TEST_SUITE_P(Buttons, Writing, ::testing::ValuesIn(WritingCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Without a lock the fields take the standard settings all the same; nothing is written.
TEST(WineWindow, StandardSettingsWithoutALockFillTheFields)
{
    RunningWindow window(LockWith());
    window.TheLock().AddFault(FaultOn(Kind::Nak, CmdIdentify, 1000));
    ASSERT_TRUE(window.Open());
    ASSERT_EQ(MessageHeadline(window.WaitForMessage()), NoConnection);
    ASSERT_TRUE(window.CloseMessage());
    TypeFields(window);

    ASSERT_TRUE(window.Click("DefBtn"));
    const Snapshot look = window.WaitForMessage();

    EXPECT_EQ(MessageHeadline(look), NoConnection);
    EXPECT_EQ(FieldsOf(look), Standard);
    EXPECT_EQ(window.TheLock().CountFrames(CmdWriteSettings), 0);
    ASSERT_TRUE(window.CloseMessage());
    EXPECT_EQ(window.Close(), 0);
}

TEST(WineWindow, CardEnrolmentSendsItsCommandAndLeavesTheCardFields)
{
    RunningWindow window(LockWith(LockWithSampleRecords()));
    ASSERT_TRUE(window.Open());
    ASSERT_TRUE(window.FramesArrived(1));
    ASSERT_TRUE(window.Click("RdBtn"));
    ASSERT_TRUE(window.FramesArrived(3));
    window.TheLock().ClearFrames();

    ASSERT_TRUE(window.Click("ZezwBtn"));
    ASSERT_TRUE(window.FramesArrived(2));

    EXPECT_EQ(FrameBytes(window.TheLock().Frames()), (std::vector{Frame(CmdIdentify), Frame(CmdEnableCardEnrolment)}));
    EXPECT_TRUE(window.TheLock().State().cardEnrolmentEnabled);
    const Snapshot look = window.Look();
    EXPECT_EQ(MessageText(look), "<no message>");
    EXPECT_EQ(look.Text("K1Edit"), "00010203040506070809");
    EXPECT_EQ(look.Text("K2Edit"), "ABABABABABABABABABAB");
    EXPECT_EQ(window.Close(), 0);
}

TEST(WineWindow, WriteRefusedWithNakIsACommunicationErrorAfterOneRequest)
{
    RunningWindow window(LockWith());
    window.TheLock().AddFault(FaultOn(Kind::Nak, CmdWriteSettings, 3));
    ASSERT_TRUE(window.Open());
    ReadTheLock(window);

    ASSERT_TRUE(window.Click("WrBtn"));

    EXPECT_EQ(MessageText(window.WaitForMessage()), CommError);
    EXPECT_EQ(window.TheLock().CountFrames(CmdWriteSettings), 1);
    ASSERT_TRUE(window.CloseMessage());
    EXPECT_EQ(window.Close(), 0);
}

// The journal files of the prefix's users, under each one's AppData\Local.
std::vector<std::filesystem::path> JournalsOfThePrefix()
{
    std::vector<std::filesystem::path> journals;
    const std::filesystem::path users = Setting("WINEPREFIX") + "/drive_c/users";
    for (const std::filesystem::directory_entry& user : std::filesystem::directory_iterator(users)) {
        const std::filesystem::path journal = user.path() / "AppData/Local/Kasetron/journal.jsonl";
        if (std::filesystem::exists(journal))
            journals.push_back(journal);
    }
    return journals;
}

// KASETRON_JOURNAL unset while the window starts, so that it takes the system's place for
// the journal: the throw-away prefix's own.
class NoJournalSetting {
public:
    NoJournalSetting()
    {
        if (const char* value = std::getenv(Journal::JournalVariable))
            Kept = value;
        unsetenv(Journal::JournalVariable);
    }
    ~NoJournalSetting()
    {
        if (Kept)
            setenv(Journal::JournalVariable, Kept->c_str(), 1);
    }
    NoJournalSetting(const NoJournalSetting&) = delete;
    NoJournalSetting& operator=(const NoJournalSetting&) = delete;

private:
    std::optional<std::string> Kept;
};

TEST(WineWindow, AWriteIsJournalledInTheUsersLocalAppData)
{
    for (const std::filesystem::path& journal : JournalsOfThePrefix())
        std::filesystem::remove(journal);
    RunningWindow window(LockWith());
    {
        const NoJournalSetting unset;
        ASSERT_TRUE(window.Open());
    }
    ReadTheLock(window);
    TypeFields(window);

    ASSERT_TRUE(window.Click("WrBtn"));
    ASSERT_TRUE(window.FramesArrived(4));
    EXPECT_EQ(MessageText(window.Look()), "<no message>");
    EXPECT_EQ(window.Close(), 0);

    const std::vector<std::filesystem::path> journals = JournalsOfThePrefix();
    ASSERT_EQ(journals.size(), 1U) << "one journal, in the user's AppData\\Local\\Kasetron";
    const std::vector<Journal::Record> records = Journal::ReadJournal(journals[0]).records;
    ASSERT_EQ(records.size(), 3U);
    EXPECT_EQ(records[0].action, Journal::Action::Identify);
    EXPECT_EQ(records[1].action, Journal::Action::Read);
    const Journal::Record& write = records[2];
    EXPECT_EQ(write.program, "kasetron");
    EXPECT_EQ(write.action, Journal::Action::Write);
    EXPECT_EQ(write.outcome, Journal::Outcome::Done);
    EXPECT_EQ(write.port, 3);
    EXPECT_EQ(write.device, "\\\\.\\COM3");
    EXPECT_EQ(write.settingsWritten, window.TheLock().State().settings);
    const VirtualLockState atStart;
    EXPECT_EQ(write.settingsRead, atStart.settings) << "read from the lock before the write";
}

// NEdit takes one character from the operator; the lock's N = 20 must not show as its first
// digit, which a write would then send. The empty field is not written either: the write says
// which field is empty and sends nothing.
TEST(WineWindow, MachinesTwentyFromTheLockAreShownEmptyAndNeverWritten)
{
    VirtualLockState state;
    state.settings[NByte] = 20;
    RunningWindow window(LockWith(state));
    ASSERT_TRUE(window.Open());
    ASSERT_TRUE(window.FramesArrived(1));
    ASSERT_TRUE(window.Click("NEdit"));
    ASSERT_TRUE(TypeKeys("3"));
    window.TheLock().ClearFrames();

    ASSERT_TRUE(window.Click("RdBtn"));
    ASSERT_TRUE(window.FramesArrived(2));
    const Snapshot read = window.LookOnceTextIs("T1Edit", "40");
    EXPECT_EQ(read.Text("T1Edit"), "40") << "the read has not ended";
    EXPECT_EQ(read.Text("NEdit"), "");
    EXPECT_EQ(read["NEdit"].Number("limit"), 1);
    window.TheLock().ClearFrames();
    ASSERT_TRUE(window.Click("WrBtn"));

    EXPECT_EQ(MessageText(window.WaitForMessage()), "Nie zapisano konfiguracji, puste pole:\nLiczba kasetronów w pomieszczeniu");
    EXPECT_TRUE(window.TheLock().Frames().empty());
    EXPECT_EQ(window.TheLock().State().settings[NByte], 20);
    ASSERT_TRUE(window.CloseMessage());
    EXPECT_EQ(window.Close(), 0);
}

// ---- The upgrade --------------------------------------------------------------------------------

// Every block answered late, so that the upgrade lasts longer than Windows waits before it
// calls a window hung (5 s).
VirtualLockFault SlowBlocks(unsigned delayMs)
{
    return FaultOn(Kind::Delay, CmdUpgradeBlock, static_cast<int>(BlockCount()), delayMs);
}

std::vector<std::uint8_t> IdentifyThenUpgrade()
{
    return Concat({CmdIdentify}, WholeUpgradeCommands());
}

// A lock at version 1 is upgraded at the first activation, the indicator running, over
// about 8 s. All along the window answers Windows' hung-window check and a WM_NULL within
// 2 s; the operator's click on "Odczyt Konfiguracji" in the middle waits in the queue and is
// taken after the upgrade.
TEST(WineWindow, UpgradeFromVersionOneKeepsAnsweringAndTakesTheClickAfterIt)
{
    RunningWindow window(LockAwaitingUpgrade(BuiltInImage()));
    window.TheLock().AddFault(SlowBlocks(600));
    Probe watcher;
    watcher.Send("watch");
    ASSERT_TRUE(window.Open());
    const std::size_t identifyStartAndThreeBlocks = 5;
    ASSERT_TRUE(window.FramesArrived(identifyStartAndThreeBlocks));
    ASSERT_TRUE(window.Click("RdBtn"));

    const std::vector<ProbeLine> watched = watcher.Reply(WatchTimeout);
    ASSERT_EQ(watched.size(), 1U);
    const ProbeLine& watch = watched[0];
    ASSERT_EQ(watch.kind, "watch") << watch["what"];
    std::cout << "Hung-window checks during the upgrade: " << watch["checks"] << " made, " << watch["answered"]
              << " answered within 2 s, " << watch["hung"] << " found the window hung; the bar seen at "
              << watch["positions"] << '\n';
    EXPECT_TRUE(watch.Flag("ended")) << "the indicator did not go away";
    EXPECT_GE(watch.Number("during"), 5) << "an upgrade of over 8 s, looked at every quarter second";
    EXPECT_EQ(watch.Number("hung"), 0) << "Windows called the window hung";
    EXPECT_EQ(watch.Number("answered"), watch.Number("checks")) << "WM_NULL went unanswered for 2 s";
    EXPECT_GT(watch.Number("labelshown"), 0) << "the bar showed without its label";
    EXPECT_EQ(watch.Number("maximum"), static_cast<int>(BlockCount()));
    const std::vector<int> positions = Numbers(watch["positions"]);
    EXPECT_GE(positions.size(), 2U) << "the bar did not move while looked at";
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end())) << watch["positions"];
    EXPECT_TRUE(std::all_of(positions.begin(), positions.end(),
                            [](int position) { return position >= 0 && position <= static_cast<int>(BlockCount()); }))
        << watch["positions"];

    ASSERT_TRUE(window.FramesArrived(IdentifyThenUpgrade().size() + 2));
    EXPECT_EQ(CommandsReceived(window.TheLock()), Concat(IdentifyThenUpgrade(), {CmdIdentify, CmdReadSettings}));
    const UpgradeRecord upgrade = window.TheLock().Upgrade();
    EXPECT_TRUE(upgrade.finished);
    EXPECT_TRUE(upgrade.matchesImage);
    EXPECT_TRUE(upgrade.recordMatchesDevice);
    const Snapshot look = window.LookOnceTextIs("T1Edit", "40");
    EXPECT_EQ(look.Text("DevLbl"), DevicePrefix + "3.2");
    EXPECT_FALSE(look["UpgrLbl"].Flag("visible"));
    EXPECT_FALSE(look["UpgrProgrBar"].Flag("visible"));
    EXPECT_EQ(look.Text("T1Edit"), "40") << "the read ran after the upgrade";
    EXPECT_EQ(MessageText(look), "<no message>");
    EXPECT_EQ(window.Close(), 0);
}

// kasetron.exe upgrading a lock at version 1 at its first activation, each block answered
// 150 ms late: the lock has received the header and three blocks when a test begins.
class WineWindowMidUpgrade : public ::testing::Test {
protected:
    void SetUp() override
    {
        window.TheLock().AddFault(SlowBlocks(150));
        ASSERT_TRUE(window.Open());
        const std::size_t identifyStartAndThreeBlocks = 5;
        ASSERT_TRUE(window.FramesArrived(identifyStartAndThreeBlocks));
    }

    RunningWindow window{LockAwaitingUpgrade(BuiltInImage())};
};

// Closing the window mid-upgrade would leave a half-written lock: asked to close after the
// third block, the window is still there at the tenth and closes once the upgrade is done.
TEST_F(WineWindowMidUpgrade, AClosingAskedForWaitsForTheEnd)
{
    Probe closer;
    ASSERT_TRUE(closer.Ask("close").empty());
    const std::size_t identifyStartAndTenBlocks = 12;
    ASSERT_TRUE(window.FramesArrived(identifyStartAndTenBlocks));
    const std::vector<ProbeLine> exists = closer.Ask("exists");
    ASSERT_EQ(exists.size(), 1U);
    EXPECT_TRUE(exists[0].Flag("value")) << "closed in the middle of the upgrade";

    EXPECT_EQ(window.Close(), 0);
    EXPECT_EQ(CommandsReceived(window.TheLock()), IdentifyThenUpgrade());
    EXPECT_TRUE(window.TheLock().Upgrade().finished);
}

// Enter and Space on the focused button ("Odczyt Konfiguracji", where the focus starts) during
// the upgrade: nothing comes of them, then or afterwards. Only after the action do the keys
// work again.
TEST_F(WineWindowMidUpgrade, KeysPressedMeanwhileDoNothing)
{
    ASSERT_TRUE(PressKey("Return"));
    ASSERT_TRUE(PressKey("space"));
    ASSERT_TRUE(window.FramesArrived(IdentifyThenUpgrade().size()));
    ASSERT_EQ(window.Look().Text("DevLbl"), DevicePrefix + "3.2") << "answered once the upgrade has ended";
    // Tab is taken after anything left of the keys above; from the last tab stop it goes round.
    ASSERT_TRUE(PressKey("Tab"));
    EXPECT_EQ(window.LookOnceFocusIs("DefBtn").window["focus"], "DefBtn");
    EXPECT_EQ(CommandsReceived(window.TheLock()), IdentifyThenUpgrade());
    EXPECT_EQ(window.Close(), 0);
}

// Another program (an automation tool, a screen reader) posts a click to "Odczyt
// Konfiguracji" in the middle of an upgrade. The window takes it while it answers the system
// and does nothing with it: a read started there would open the port the upgrade holds and
// close it under it, the upgrade then failing half-way.
TEST_F(WineWindowMidUpgrade, AClickPostedByAnotherProgramDoesNothing)
{
    ASSERT_TRUE(window.PostClick("RdBtn"));
    EXPECT_TRUE(window.FramesArrived(IdentifyThenUpgrade().size()));

    const Snapshot look = window.Look();
    EXPECT_EQ(CommandsReceived(window.TheLock()), IdentifyThenUpgrade());
    const UpgradeRecord upgrade = window.TheLock().Upgrade();
    EXPECT_TRUE(upgrade.finished);
    EXPECT_TRUE(upgrade.matchesImage);
    EXPECT_EQ(MessageText(look), "<no message>");
    EXPECT_EQ(look.Text("DevLbl"), DevicePrefix + "3.2");
    EXPECT_EQ(look.Text("T1Edit"), "") << "no read ran";
    EXPECT_EQ(window.Close(), 0);
}

// The message that no lock answered comes once the search has ended: a log-off while it waits
// for the operator is not refused as if an upgrade were running.
TEST(WineWindow, ALogOffIsNotRefusedWhileTheNoLockMessageWaits)
{
    RunningWindow window(LockWith());
    window.TheLock().AddFault(FaultOn(Kind::Nak, CmdIdentify, 2));
    ASSERT_TRUE(window.Open());
    const Snapshot atStart = window.WaitForMessage();
    ASSERT_TRUE(atStart.message);
    ASSERT_EQ(Headline((*atStart.message)["text"]), NoConnection);

    Program logOff({Setting("KASETRON_WINE"), "wineboot", "--end-session"});
    ASSERT_TRUE(logOff.Wait(AnswerTimeout)) << "wineboot did not end";

    EXPECT_TRUE(window.Ended()) << "the message held the session as an action would";
}

// A log-off or shutdown in the middle of an upgrade would end the program with the lock
// half-flashed: the window refuses it while the upgrade runs, and the upgrade goes on to its
// end. Once it has ended, the window lets the session end.
TEST_F(WineWindowMidUpgrade, ALogOffWaitsForTheEnd)
{
    Program logOff({Setting("KASETRON_WINE"), "wineboot", "--end-session"});
    ASSERT_TRUE(logOff.Wait(AnswerTimeout)) << "wineboot did not end";
    ASSERT_TRUE(window.Running()) << "ended in the middle of the upgrade";
    ASSERT_TRUE(window.FramesArrived(IdentifyThenUpgrade().size()));
    EXPECT_EQ(CommandsReceived(window.TheLock()), IdentifyThenUpgrade());
    EXPECT_TRUE(window.TheLock().Upgrade().finished);
    EXPECT_EQ(window.Look().Text("DevLbl"), DevicePrefix + "3.2");

    Program secondLogOff({Setting("KASETRON_WINE"), "wineboot", "--end-session"});
    ASSERT_TRUE(secondLogOff.Wait(AnswerTimeout)) << "wineboot did not end";
    EXPECT_TRUE(window.Ended()) << "the window refused a log-off with no action running";
}

}  // namespace
