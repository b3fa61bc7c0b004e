// The toolkit-free window against virtual locks: the cases that belong to the behaviour itself
// whatever the toolkit — the first activation, one action at a time, the upgrade indicator and
// the window answering the system between transfers, a pulled cable, N from the lock, the
// device label.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <stdexcept>

#include "Bindings.h"
#include "ComPorts.h"
#include "FakeWindow.h"
#include "ImageFiles.h"
#include "LockAction.h"
#include "LockFixture.h"
#include "NoLockReasons.h"
#include "StandInUpgradeSetting.h"
#include "Utf16.h"

namespace {
constexpr std::uint16_t BlockWhereTheCableGoes = 5;
const std::string NoConnection = "Brak połączenia z Zamkiem.";
const std::string CommError = "Błąd komunikacji z Zamkiem.";
const std::string EmptyFieldMessage = "Nie zapisano konfiguracji, puste pole:\n";

// The first line of each message: what a no-lock message explains below it depends on the
// ports, and is tested on its own.
std::vector<std::string> HeadlinesOf(const FakeWindow& window)
{
    std::vector<std::string> headlines;
    for (const std::string& message : MessagesOf(window))
        headlines.push_back(message.substr(0, message.find('\n')));
    return headlines;
}

TEST(WindowActivation, SearchesAtTheFirstActivationOnly)
{
    LocksOnPorts locks{Com1, LockAtVersion(5)};
    FakeWindow window;
    window.Main.Activated();
    EXPECT_EQ(Utf8(window.DevLbl.Text), "Zamek R40/Bank, firmware: 3.5");
    EXPECT_EQ(window.Window.FullRepaints, 1) << "the window is drawn before the search blocks it";
    window.Main.Activated();
    window.Main.Activated();
    EXPECT_EQ(locks.At(Com1).CountFrames(CmdIdentify), 1);
    EXPECT_TRUE(window.Window.Messages.empty());
}

// Below the sentence the operator knows, what each port showed, likeliest first, then where
// the causes are written out.
TEST(WindowNoLock, TheMessageNamesEachPortWithItsFix)
{
    VirtualLockOptions loopback;
    loopback.echo = true;
    VirtualLockOptions otherDevice;
    otherDevice.state.typeCode = 0x0501;
    LocksOnPorts locks{{{Com1, loopback}, {Com3, otherDevice}}};
    FakeWindow window;

    window.Main.Activated();

    EXPECT_EQ(MessagesOf(window),
              std::vector<std::string>{
                  NoConnection + "\n\nCOM1 (" + locks.At(Com1).Path() +
                  "): wraca to, co wysłano — zworka RX–TX albo wtyk pętli zwrotnej zamiast kabla do Zamka\nCOM3 (" +
                  locks.At(Com3).Path() +
                  "): odpowiada inne urządzenie (typ 0x0501) — to nie jest Zamek R40/Bank; podłącz kabel do Zamka\n\n" +
                  Service::TroubleshootingLine()});
}

// A button that finds no lock puts the question mark back where a version stood.
TEST(WindowActivation, NoLockAfterAVersionShowsAQuestionMark)
{
    FakeWindow window;
    {
        LocksOnPorts locks{Com1, LockAtVersion(2)};
        window.Main.Activated();
        EXPECT_EQ(Utf8(window.DevLbl.Text), "Zamek R40/Bank, firmware: 3.2");
    }
    window.Main.RdBtnClick();
    EXPECT_EQ(HeadlinesOf(window), std::vector{NoConnection});
    EXPECT_EQ(Utf8(window.DevLbl.Text), "Zamek R40/Bank, firmware: ?");
}

// While the window answers the system mid-upgrade, another program may post a click (an
// automation tool, a screen reader) or the window be activated again. A second action would
// open the port the upgrade holds and close it under it. Every button and the activation are
// fired after the third block: none sends a byte, and the upgrade and the read run to their
// end. A field set meanwhile is still cleaned by its change handler.
TEST(OneActionAtATime, ClicksAndTheActivationDuringAnUpgradeDoNothing)
{
    LocksOnPorts locks{Com1, LockAtVersion(1)};
    VirtualLock& lock = locks.At(Com1);
    FakeWindow window;
    const std::size_t identifyStartAndThreeBlocks = 5;
    bool fired = false;
    window.Window.OnKeepAnswering = [&] {
        EXPECT_TRUE(window.Main.ActionRunning());
        if (fired || lock.Frames().size() < identifyStartAndThreeBlocks)
            return;
        fired = true;
        for (const EventBinding& click : ClickBindings)
            window.Main.Dispatch(click.handler);
        window.Main.Dispatch(&TMainWin::Activated);
        window.T1Edit.SetText(u"4x");
        EXPECT_EQ(Utf8(window.T1Edit.Content), "4");
        EXPECT_EQ(Utf8(window.T1Lbl.Text), "= 0,4 sek");
    };

    window.Main.Dispatch(&TMainWin::RdBtnClick);

    EXPECT_TRUE(fired);
    const std::vector<std::uint8_t> upgradeAndRead =
        Concat(Concat({CmdIdentify}, WholeUpgradeCommands()), {CmdReadSettings});
    EXPECT_EQ(CommandsReceived(lock), upgradeAndRead);
    EXPECT_TRUE(lock.Upgrade().matchesImage);
    EXPECT_TRUE(window.Window.Messages.empty());
    EXPECT_EQ(window.Window.ActionsStarted, 1);
    EXPECT_EQ(window.Window.ActionsEnded, 1);
    EXPECT_FALSE(window.Main.ActionRunning());
    EXPECT_TRUE(PortIsFree(Com1));

    // The activation that came during the read was not the first one: that is still to come.
    window.Window.OnKeepAnswering = nullptr;
    window.Main.Dispatch(&TMainWin::Activated);
    EXPECT_EQ(CommandsReceived(lock), Concat(upgradeAndRead, {CmdIdentify}));
}

// A close asked for mid-upgrade would leave the lock half-flashed: the window closes once the
// action has ended, not when a change handler nested in it ends.
TEST(OneActionAtATime, ACloseAskedForDuringAnActionComesAfterItsEnd)
{
    LocksOnPorts locks{Com1, LockAtVersion(1)};
    FakeWindow window;
    EXPECT_TRUE(window.Main.MayClose()) << "no action runs: the window closes at once";
    std::vector<bool> mayClose;
    window.Window.OnKeepAnswering = [&] {
        if (mayClose.empty())
            mayClose.push_back(window.Main.MayClose());
    };

    window.Main.Dispatch(&TMainWin::RdBtnClick);

    EXPECT_EQ(mayClose, std::vector<bool>{false});
    EXPECT_TRUE(locks.At(Com1).Upgrade().finished);
    EXPECT_EQ(Utf8(window.T1Edit.Content), "40") << "the read ran to its end";
    EXPECT_EQ(window.Window.ClosedAfterActions, std::vector<int>{1});
}

// An exception no handler expected is shown, and the window is not left busy by it.
TEST(OneActionAtATime, AnUnexpectedErrorIsShownAndTheNextActionRuns)
{
    const PortMapping noPort(std::map<int, std::string>{});
    FakeWindow window;
    window.Window.OnMessage = [](const std::u16string&) { throw std::runtime_error("zabrakło pamięci"); };

    window.Main.Dispatch(&TMainWin::RdBtnClick);

    EXPECT_EQ(window.Window.Errors, std::vector<std::u16string>{u"zabrakło pamięci"});
    EXPECT_FALSE(window.Main.ActionRunning());
    EXPECT_EQ(window.Window.ActionsEnded, 1);
    window.Window.OnMessage = nullptr;
    window.Main.Dispatch(&TMainWin::RdBtnClick);
    EXPECT_EQ(HeadlinesOf(window), (std::vector{NoConnection, NoConnection}));
}

// The indicator before the first frame and before every block; and between any two transfers
// the window had its chance to answer the system.
TEST(WindowUpgrade, IndicatorBeforeEveryBlockAndTheWindowAnsweringBetweenTransfers)
{
    LocksOnPorts locks{Com1, LockAtVersion(1)};
    VirtualLock& lock = locks.At(Com1);
    FakeWindow window;
    window.UpgrProgrBar.Count = [&lock] { return lock.Frames().size(); };
    std::vector<std::size_t> framesWhenAnswering;
    window.Window.OnKeepAnswering = [&] { framesWhenAnswering.push_back(lock.Frames().size()); };

    window.Main.Activated();

    EXPECT_TRUE(lock.Upgrade().matchesImage);
    EXPECT_EQ(Utf8(window.DevLbl.Text), "Zamek R40/Bank, firmware: 3.2");
    EXPECT_FALSE(window.UpgrProgrBar.Visible);
    EXPECT_FALSE(window.UpgrLbl.Visible);
    EXPECT_EQ(window.Window.PendingPaints, 1);
    std::vector<std::pair<int, std::size_t>> paints;
    for (const FakeProgressBar::Paint& paint : window.UpgrProgrBar.Paints) {
        EXPECT_EQ(paint.maximum, 14);
        paints.emplace_back(paint.position, paint.counted);
    }
    // Identify, then the header: block b is painted after the header and b blocks.
    std::vector<std::pair<int, std::size_t>> expected;
    for (int block = 0; block <= 14; ++block)
        expected.emplace_back(block, 2 + static_cast<std::size_t>(block));
    EXPECT_EQ(paints, expected);
    const std::size_t frames = lock.Frames().size();
    for (std::size_t received = 0; received < frames; ++received)
        EXPECT_NE(std::find(framesWhenAnswering.begin(), framesWhenAnswering.end(), received), framesWhenAnswering.end())
            << "nothing answered while the lock had " << received << " frames";
}

TEST(WindowUpgrade, NakAtBlockFiveLeavesTheIndicatorAtFive)
{
    LocksOnPorts locks{Com1, LockAtVersion(1)};
    locks.At(Com1).AddFault(NakAtBlock(5));
    FakeWindow window;

    window.Main.Activated();

    EXPECT_EQ(MessagesOf(window), std::vector{CommError});
    EXPECT_TRUE(window.UpgrProgrBar.Visible);
    EXPECT_TRUE(window.UpgrLbl.Visible);
    EXPECT_EQ(window.UpgrProgrBar.Position, 5);
    EXPECT_EQ(locks.At(Com1).CountFrames(CmdUpgradeFinish), 0);
    EXPECT_TRUE(PortIsFree(Com1));
}

// Without KASETRON_STANDIN_UPGRADE=1 the stand-in reaches no lock: each action says why once it
// has ended, the label shows the firmware the lock kept, and the read fills the form all the
// same. With the variable set, the next action upgrades.
TEST(WindowUpgrade, TheStandInIsSentOnlyWithTheVariable)
{
    const std::vector<std::uint8_t> standIn = StandInImage();
    LocksOnPorts locks{Com1, LockAwaitingUpgrade(standIn)};
    FakeWindow window(standIn);
    std::vector<bool> busyAtMessage;
    window.Window.OnMessage = [&](const std::u16string&) { busyAtMessage.push_back(window.Main.ActionRunning()); };
    {
        const StandInUpgradeSetting unset(std::nullopt);
        window.Main.Activated();
        window.Main.RdBtnClick();
    }
    EXPECT_EQ(MessagesOf(window), std::vector<std::string>(2, Service::StandInRefusedText()));
    EXPECT_EQ(busyAtMessage, std::vector<bool>(2, false));
    EXPECT_EQ(Utf8(window.DevLbl.Text), "Zamek R40/Bank, firmware: 3.1");
    EXPECT_EQ(locks.At(Com1).CountFrames(CmdUpgradeStart), 0);
    EXPECT_FALSE(window.T1Edit.Content.empty());

    window.Main.RdBtnClick();
    EXPECT_TRUE(locks.At(Com1).Upgrade().matchesImage);
    EXPECT_EQ(Utf8(window.DevLbl.Text), "Zamek R40/Bank, firmware: 3.2");
    EXPECT_EQ(window.Window.Messages.size(), 2u);
}

// A failure's message comes once the action has ended: its port is free and the window idle,
// so a sign-out or another program is not kept waiting by a box nobody has closed.
struct FailureCase {
    const char* name;
    std::optional<VirtualLockFault> fault;  // none: no lock on any port
    Handler action;
    std::string message;
};

void PrintTo(const FailureCase& failure, std::ostream* out)
{
    *out << failure.name;
}

class FailureMessage : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FailureMessage, ComesAfterTheActionHasEnded)
{
    std::optional<LocksOnPorts> locks;
    std::optional<PortMapping> noPort;
    if (GetParam().fault) {
        locks.emplace(Com1, VirtualLockOptions{});
        locks->At(Com1).AddFault(*GetParam().fault);
    } else {
        noPort.emplace(std::map<int, std::string>{});
    }
    FakeWindow window;
    std::vector<bool> busyAtMessage;
    std::vector<bool> portFreeAtMessage;
    window.Window.OnMessage = [&](const std::u16string&) {
        busyAtMessage.push_back(window.Main.ActionRunning());
        portFreeAtMessage.push_back(!locks || PortIsFree(Com1));
    };

    window.Main.Dispatch(GetParam().action);

    ASSERT_EQ(HeadlinesOf(window), std::vector<std::string>{GetParam().message});
    EXPECT_EQ(busyAtMessage, std::vector<bool>{false});
    EXPECT_EQ(portFreeAtMessage, std::vector<bool>{true});
    EXPECT_EQ(window.Window.ActionsEnded, 1);
}

VirtualLockFault Refused(std::uint8_t command)
{
    VirtualLockFault fault;
    fault.command = command;
    fault.count = Attempts;
    return fault;
}

const FailureCase FailureCases[] = {
    {"NoLock", std::nullopt, &TMainWin::RdBtnClick, NoConnection},
    {"ReadRefused", Refused(CmdReadSettings), &TMainWin::RdBtnClick, CommError},
    {"WriteRefused", Refused(CmdWriteSettings), &TMainWin::DefBtnClick, CommError},
};

INSTANTIATE_TEST_SUITE_P(Failures, FailureMessage, ::testing::ValuesIn(FailureCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A write the lock acknowledged and then did not keep: the message names the fields that
// differ as the window shows them, and the whole record where no field shows the difference.
struct KeptSomethingElse {
    const char* name;
    LockSettings kept;
    std::string line;
};

void PrintTo(const KeptSomethingElse& kept, std::ostream* out)
{
    *out << kept.name;
}

class WindowReadBack : public ::testing::TestWithParam<KeptSomethingElse> {};

TEST_P(WindowReadBack, ALockThatKeptSomethingElseIsACommunicationErrorWithTheFields)
{
    LocksOnPorts locks{Com1, VirtualLockOptions{}};
    VirtualLockState state = locks.At(Com1).State();
    state.storedOnWrite = GetParam().kept;
    locks.At(Com1).SetState(state);
    FakeWindow window;

    window.Main.DefBtnClick();

    EXPECT_EQ(MessagesOf(window),
              std::vector<std::string>{CommError +
                                       "\nZamek potwierdził zapis, ale odczytana konfiguracja jest inna niż wysłana:\n  " +
                                       GetParam().line});
}

const KeptSomethingElse KeptCases[] = {
    {"AField", {0x00, 0x1E, 0x3C, 0x12, 0x01, 0xFF, 0xFF, 0xFF},
     "Impuls otwarcia rygla: wysłano 4,0 s, w Zamku 3,0 s"},
    {"BytesNoFieldShows", {0x00, 0x28, 0x3C, 0x12, 0x01, 0x00, 0x00, 0x00},
     "Rekord (8 bajtów): wysłano 00 28 3C 12 01 FF FF FF, w Zamku 00 28 3C 12 01 00 00 00"},
};

INSTANTIATE_TEST_SUITE_P(Kept, WindowReadBack, ::testing::ValuesIn(KeptCases),
                         [](const auto& info) { return std::string(info.param.name); });

// N is one byte the window shows in a one-character field: 10, 20 or 200 are shown whole,
// found outside 1…3 and emptied; a write then names the empty field and sends nothing, never
// 0 and never the first digit.
class MachinesFromTheLock : public ::testing::TestWithParam<int> {};

TEST_P(MachinesFromTheLock, AreShownEmptyAndNeverWritten)
{
    VirtualLockOptions options;
    options.state.settings[NByte] = static_cast<std::uint8_t>(GetParam());
    LocksOnPorts locks{Com1, options};
    FakeWindow window;
    window.NEdit.Type(u"2");

    window.Main.RdBtnClick();
    EXPECT_EQ(Utf8(window.NEdit.Content), "");
    window.Main.WrBtnClick();

    EXPECT_EQ(CommandsReceived(locks.At(Com1)), (std::vector<std::uint8_t>{CmdIdentify, CmdReadSettings}));
    EXPECT_EQ(locks.At(Com1).State().settings[NByte], GetParam());
    EXPECT_EQ(MessagesOf(window), std::vector<std::string>{EmptyFieldMessage + "Liczba kasetronów w pomieszczeniu"});
}

INSTANTIATE_TEST_SUITE_P(Values, MachinesFromTheLock, ::testing::Values(10, 20, 200),
                         ::testing::PrintToStringParamName());

// The cable pulled mid-action: a communication error with the port closed; once a lock is
// back on the same COM number the next action works, an upgrade starting again at its header.
class PulledCable : public ::testing::Test {
protected:
    ReplugPort com3{Com3};
    FakeWindow window;
};

TEST_F(PulledCable, DuringAnUpgradeTheNextActionUpgradesAgainFromTheHeader)
{
    VirtualLock& first = com3.Plug(LockAtVersion(1));
    first.AddFault(HangUpAt(CmdUpgradeBlock, BlockWhereTheCableGoes));

    window.Main.RdBtnClick();

    EXPECT_EQ(MessagesOf(window), std::vector{CommError});
    EXPECT_EQ(window.Main.Lock.Port, 0);
    EXPECT_TRUE(first.HungUp());
    EXPECT_EQ(window.UpgrProgrBar.Position, BlockWhereTheCableGoes);
    EXPECT_TRUE(window.UpgrProgrBar.Visible);
    std::vector<std::uint8_t> upToTheCut = {CmdIdentify, CmdUpgradeStart};
    upToTheCut.insert(upToTheCut.end(), BlockWhereTheCableGoes + 1, CmdUpgradeBlock);
    EXPECT_EQ(CommandsReceived(first), upToTheCut);
    EXPECT_TRUE(window.T1Edit.Content.empty()) << "the failed read showed nothing";

    VirtualLock& second = com3.Plug(LockAtVersion(1));
    window.Main.RdBtnClick();

    EXPECT_EQ(MessagesOf(window), std::vector{CommError});
    EXPECT_EQ(window.Main.Lock.Port, 0);
    EXPECT_FALSE(window.UpgrProgrBar.Visible);
    EXPECT_EQ(CommandsReceived(second), Concat(Concat({CmdIdentify}, WholeUpgradeCommands()), {CmdReadSettings}));
    EXPECT_TRUE(second.Upgrade().matchesImage);
    EXPECT_EQ(Utf8(window.T1Edit.Content), "40");
    EXPECT_EQ(Utf8(window.DevLbl.Text), "Zamek R40/Bank, firmware: 3.2");
}

TEST_F(PulledCable, DuringAReadTheActionFailsOnceAndTheNextReadWorks)
{
    VirtualLock& first = com3.Plug({});
    first.AddFault(HangUpAt(CmdReadSettings));

    window.Main.RdBtnClick();

    EXPECT_EQ(MessagesOf(window), std::vector{CommError});
    EXPECT_EQ(window.Main.Lock.Port, 0);
    // The lock is gone after the first request: the retries find the line dead.
    EXPECT_EQ(CommandsReceived(first), (std::vector<std::uint8_t>{CmdIdentify, CmdReadSettings}));

    VirtualLock& second = com3.Plug({});
    window.Main.RdBtnClick();
    EXPECT_EQ(MessagesOf(window), std::vector{CommError});
    EXPECT_EQ(CommandsReceived(second), (std::vector<std::uint8_t>{CmdIdentify, CmdReadSettings}));
    EXPECT_EQ(Utf8(window.T2Edit.Content), "60");
}

}  // namespace
