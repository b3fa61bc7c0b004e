// Nothing written by accident, on the frames the virtual lock receives: a write with an empty
// field sends nothing, and a write to a lock whose settings the operator has not seen in this
// window (none read yet, the cable moved, another tool changed them) asks first, once its
// reading action has ended; "Zapisz" writes in a new action, which asks again if the lock has
// changed meanwhile.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ComPorts.h"
#include "FakeWindow.h"
#include "LockFixture.h"
#include "Utf16.h"

namespace {

const LockSettings Sample = LockWithSampleRecords().settings;  // 01 1E 06 0C 02 FF FF FF
const std::vector<std::uint8_t> IdentifyAndRead = {CmdIdentify, CmdReadSettings};
const std::vector<std::uint8_t> WholeWrite = {CmdIdentify, CmdReadSettings, CmdWriteSettings, CmdReadSettings};

// The operator's values: T1 50 (5,0 s), T2 6, T3 12, N 1, the door sensor option off.
void TypeForm(FakeWindow& window)
{
    window.CBx1.Ticked = false;
    window.CBx2.Ticked = false;
    TypeInto(window.T1Edit, u"50");
    TypeInto(window.T2Edit, u"6");
    TypeInto(window.T3Edit, u"12");
    TypeInto(window.NEdit, u"1");
}
const LockSettings Typed = {0x00, 0x32, 0x06, 0x0C, 0x01, 0xFF, 0xFF, 0xFF};

std::vector<std::vector<std::uint8_t>> WrittenRecords(const VirtualLock& lock)
{
    std::vector<std::vector<std::uint8_t>> records;
    for (const std::vector<std::uint8_t>& frame : FrameBytes(lock.Frames())) {
        if (frame.size() > 2 && frame[2] == CmdWriteSettings)
            records.push_back(frame);
    }
    return records;
}

class NothingWrittenByAccident : public ::testing::Test {
protected:
    NothingWrittenByAccident()
    {
        VirtualLockOptions options;
        options.state = LockWithSampleRecords();
        locks = std::make_unique<LocksOnPorts>(Com1, options);
        window.Main.Activated();
        Lock().ClearFrames();
    }

    VirtualLock& Lock() { return locks->At(Com1); }
    // "COM1 (/dev/pts/5)", as the question names the lock.
    std::string LockPlace() { return "COM1 (" + Lock().Path() + ")"; }
    std::string NotRead() { return "Konfiguracja Zamka na " + LockPlace() + " nie była jeszcze odczytana w tym oknie. Zapis zmieni:\n\n"; }
    std::string ChangedSinceShown()
    {
        return "Zamek na " + LockPlace() + " ma inną konfigurację niż ostatnio pokazana w tym oknie. Zapis zmieni:\n\n";
    }

    std::unique_ptr<LocksOnPorts> locks;
    FakeWindow window;
};

// A fresh window on a lock holding 01 1E 06 0C 02 FF FF FF: the write used to send
// 4B 00 00 00 00 00 FF FF FF. Now it opens no port, and says which fields are empty.
TEST_F(NothingWrittenByAccident, AWriteBeforeAnyReadSendsNothingAndNamesTheEmptyFields)
{
    window.Main.WrBtnClick();

    EXPECT_TRUE(Lock().Frames().empty()) << "no port was searched";
    EXPECT_EQ(window.Window.ActionsStarted, 1) << "only the activation's search ran";
    EXPECT_EQ(Lock().State().settings, Sample);
    EXPECT_EQ(MessagesOf(window), std::vector<std::string>{"Nie zapisano konfiguracji, puste pola:\n"
                                                           "Impuls otwarcia rygla (x0.1s)\n"
                                                           "Blokada po wejściu (x10s)\n"
                                                           "Blokada po wejściu na matę (x10s)\n"
                                                           "Liczba kasetronów w pomieszczeniu"});
    EXPECT_TRUE(window.Window.Questions.empty());
}

// Typing 4 into N empties it; the write used to send N 0. Now it sends nothing.
TEST_F(NothingWrittenByAccident, AnEmptiedNIsNotWrittenAsZero)
{
    window.Main.RdBtnClick();
    TypeInto(window.NEdit, u"4");
    ASSERT_EQ(Utf8(window.NEdit.Content), "");
    Lock().ClearFrames();

    window.Main.WrBtnClick();

    EXPECT_TRUE(Lock().Frames().empty());
    EXPECT_EQ(Lock().State().settings, Sample);
    EXPECT_EQ(MessagesOf(window),
              std::vector<std::string>{"Nie zapisano konfiguracji, puste pole:\nLiczba kasetronów w pomieszczeniu"});
}

// The standard settings fill every field before they are written: never refused for an empty
// one. The lock was not read here, so the operator is asked first.
TEST_F(NothingWrittenByAccident, TheStandardSettingsFillTheEmptyFieldsAndAreAskedAbout)
{
    window.Window.OnQuestion = [](const std::u16string&) { return true; };

    window.Main.DefBtnClick();

    EXPECT_TRUE(window.Window.Messages.empty());
    EXPECT_EQ(window.Window.Questions.size(), 1u);
    EXPECT_EQ(CommandsReceived(Lock()), Concat(IdentifyAndRead, WholeWrite));
    EXPECT_EQ(Lock().State().settings, StandardSettings);
}

// Asked before any read: the question lists each change in the window's captions and units,
// comes once the reading action has ended and its port is closed, and "Anuluj" writes nothing.
// "Zapisz" then writes in an action of its own; the next write to the same lock asks nothing.
TEST_F(NothingWrittenByAccident, AWriteWithoutAReadAsksFirst)
{
    TypeForm(window);
    std::vector<bool> busyAtQuestion;
    std::vector<bool> portFreeAtQuestion;
    window.Window.OnQuestion = [&](const std::u16string&) {
        busyAtQuestion.push_back(window.Main.ActionRunning());
        portFreeAtQuestion.push_back(PortIsFree(Com1));
        return false;
    };

    window.Main.WrBtnClick();

    ASSERT_EQ(window.Window.Questions.size(), 1u);
    EXPECT_EQ(Utf8(window.Window.Questions[0]), NotRead() +
                                                     "Czujnik drzwi rozwarty gdy drzwi zamknięte: tak → nie\n"
                                                     "Impuls otwarcia rygla: 3,0 s → 5,0 s\n"
                                                     "Liczba kasetronów w pomieszczeniu: 2 → 1\n\n"
                                                     "Zapisać?");
    EXPECT_EQ(busyAtQuestion, std::vector<bool>{false});
    EXPECT_EQ(portFreeAtQuestion, std::vector<bool>{true});
    EXPECT_EQ(CommandsReceived(Lock()), IdentifyAndRead);
    EXPECT_EQ(Lock().State().settings, Sample);

    window.Window.OnQuestion = [](const std::u16string&) { return true; };
    window.Main.WrBtnClick();
    EXPECT_EQ(window.Window.Questions.size(), 2u);
    EXPECT_EQ(CommandsReceived(Lock()), Concat(Concat(IdentifyAndRead, IdentifyAndRead), WholeWrite));
    EXPECT_EQ(WrittenRecords(Lock()), (std::vector<std::vector<std::uint8_t>>{Frame(CmdWriteSettings, Typed)}));

    Lock().ClearFrames();
    TypeInto(window.T1Edit, u"60");
    window.Main.WrBtnClick();
    EXPECT_EQ(window.Window.Questions.size(), 2u) << "the window wrote what this lock holds";
    EXPECT_EQ(CommandsReceived(Lock()), WholeWrite);
    EXPECT_TRUE(window.Window.Messages.empty());
}

// The operator read this lock and edited the fields: the write goes as it always has.
TEST_F(NothingWrittenByAccident, AWriteAfterAReadOfThisLockAsksNothing)
{
    window.Main.RdBtnClick();
    TypeInto(window.T1Edit, u"50");
    Lock().ClearFrames();

    window.Main.WrBtnClick();

    EXPECT_TRUE(window.Window.Questions.empty());
    EXPECT_EQ(CommandsReceived(Lock()), WholeWrite);
    EXPECT_EQ(Lock().State().settings[T1Byte], 50);
}

// Another tool changed the lock after the read (or the cable went to another lock): the
// question lists what the write would change in what the lock holds now. When the lock changes
// again while the operator thinks, the action after "Zapisz" stops before its write and the
// operator is asked again, about the lock as it is then.
TEST_F(NothingWrittenByAccident, ALockChangedSinceTheReadIsAskedAboutAgainUntilItHoldsStill)
{
    window.Main.RdBtnClick();
    Lock().ClearFrames();
    VirtualLockState changed = Lock().State();
    changed.settings[NByte] = 3;
    Lock().SetState(changed);
    window.Window.OnQuestion = [&](const std::u16string&) {
        if (window.Window.Questions.size() == 1) {
            changed.settings[T2Byte] = 60;
            Lock().SetState(changed);
        }
        return true;
    };

    window.Main.WrBtnClick();

    ASSERT_EQ(window.Window.Questions.size(), 2u);
    EXPECT_EQ(Utf8(window.Window.Questions[0]),
              ChangedSinceShown() + "Liczba kasetronów w pomieszczeniu: 3 → 2\n\nZapisać?");
    EXPECT_EQ(Utf8(window.Window.Questions[1]), ChangedSinceShown() +
                                                     "Blokada po wejściu: 10 min 00 s → 1 min 00 s\n"
                                                     "Liczba kasetronów w pomieszczeniu: 3 → 2\n\nZapisać?");
    EXPECT_EQ(CommandsReceived(Lock()), Concat(Concat(IdentifyAndRead, IdentifyAndRead), WholeWrite));
    EXPECT_EQ(Lock().State().settings, Sample);
}

// A lock that already holds what the write sends loses nothing: no question.
TEST_F(NothingWrittenByAccident, AWriteThatChangesNothingAsksNothing)
{
    VirtualLockState standard = Lock().State();
    standard.settings = StandardSettings;
    Lock().SetState(standard);

    window.Main.DefBtnClick();

    EXPECT_TRUE(window.Window.Questions.empty());
    EXPECT_EQ(CommandsReceived(Lock()), WholeWrite);
}

}  // namespace
