// Nothing written by accident, in the Win32 window under Wine: the focus starts on "Odczyt
// Konfiguracji", a write with an empty field sends nothing, and a write to a lock whose
// settings the window has not shown asks first, in a task dialog whose "Anuluj" has the focus.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LockFixture.h"
#include "P40Bank.h"
#include "Records.h"
#include "WineWindow.h"

namespace {

const LockSettings Sample = LockWithSampleRecords().settings;

// The window on a lock holding the sample settings, its first identification over.
class WriteGuard : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(window.Open());
        ASSERT_TRUE(window.FramesArrived(1));
        window.Look();
        window.TheLock().ClearFrames();
    }

    RunningWindow window{LockWith(LockWithSampleRecords())};
};

// On the first tab stop, "Ustaw i zapisz konfigurację standardową", a Space pressed as the
// window appears would have replaced the lock's settings; on "Odczyt Konfiguracji" it reads.
TEST_F(WriteGuard, TheFocusStartsOnOdczytKonfiguracjiAndASpaceReads)
{
    EXPECT_EQ(window.LookOnceFocusIs("RdBtn").window["focus"], "RdBtn");

    ASSERT_TRUE(PressKey("space"));
    ASSERT_TRUE(window.FramesArrived(2));

    const Snapshot look = window.LookOnceTextIs("T1Edit", "30");
    EXPECT_EQ(look.Text("T1Edit"), "30") << "the read was shown";
    EXPECT_EQ(CommandsReceived(window.TheLock()), (std::vector<std::uint8_t>{CmdIdentify, CmdReadSettings}));
    EXPECT_FALSE(look.message);
    EXPECT_EQ(window.TheLock().State().settings, Sample);
    EXPECT_EQ(window.Close(), 0);
}

// A fresh window's write used to send 4B 00 00 00 00 00 FF FF FF: now no port is opened, and
// the message names the empty fields by their captions.
TEST_F(WriteGuard, AWriteBeforeAnyReadSendsNothingAndNamesTheEmptyFields)
{
    ASSERT_TRUE(window.Click("WrBtn"));

    EXPECT_EQ(MessageText(window.WaitForMessage()), "Nie zapisano konfiguracji, puste pola:\n"
                                                     "Impuls otwarcia rygla (x0.1s)\n"
                                                     "Blokada po wejściu (x10s)\n"
                                                     "Blokada po wejściu na matę (x10s)\n"
                                                     "Liczba kasetronów w pomieszczeniu");
    EXPECT_TRUE(window.TheLock().Frames().empty());
    ASSERT_TRUE(window.CloseMessage());
    EXPECT_EQ(window.TheLock().State().settings, Sample);
    EXPECT_EQ(window.Close(), 0);
}

// The standard settings on a lock not read here: the question, titled "Kasetron", lists the
// changes; Esc, Return and the keypad's Enter each cancel it, the lock getting only the reading
// action's frames, and the focus comes back to the button. "Zapisz", clicked, writes in an
// action of its own.
TEST_F(WriteGuard, TheQuestionIsCancelledByEscAndEnterAndItsZapiszWrites)
{
    const std::string question =
        "Konfiguracja Zamka na COM3 (\\\\.\\COM3) nie była jeszcze odczytana w tym oknie. Zapis zmieni:\n\n"
        "Czujnik drzwi rozwarty gdy drzwi zamknięte: tak → nie\n"
        "Impuls otwarcia rygla: 3,0 s → 4,0 s\n"
        "Blokada po wejściu: 1 min 00 s → 10 min 00 s\n"
        "Blokada po wejściu na matę: 2 min 00 s → 3 min 00 s\n"
        "Liczba kasetronów w pomieszczeniu: 2 → 1\n\n"
        "Zapisać?";
    const std::vector<std::uint8_t> stopped = {CmdIdentify, CmdReadSettings};
    for (const char* key : {"Escape", "Return", "KP_Enter"}) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(window.Click("DefBtn"));
        const Snapshot asked = window.WaitForMessage();
        ASSERT_TRUE(asked.message);
        const ProbeLine& box = *asked.message;
        EXPECT_EQ(box["title"], "Kasetron");
        EXPECT_EQ(box["text"], question);
        EXPECT_EQ(box["buttons"], "Zapisz,Anuluj");
        EXPECT_EQ(box["focus"], "Anuluj");
        EXPECT_FALSE(box.Flag("icon"));
        EXPECT_TRUE(box.Flag("owner")) << "modal to the window";
        EXPECT_TRUE(CentredOnTheScreen(box)) << box["offcentre"];
        if (std::string(key) == "Escape")
            SavePicture(box.Rect("frame"), "windows-question.png");
        EXPECT_EQ(CommandsReceived(window.TheLock()), stopped) << "the reading action ended before the question";

        ASSERT_TRUE(PressKey(key));
        const Snapshot after = window.LookOnceFocusIs("DefBtn");
        EXPECT_FALSE(after.message);
        EXPECT_EQ(after.window["focus"], "DefBtn");
        EXPECT_EQ(CommandsReceived(window.TheLock()), stopped);
        EXPECT_EQ(window.TheLock().State().settings, Sample);
        window.TheLock().ClearFrames();
    }

    ASSERT_TRUE(window.Click("DefBtn"));
    ASSERT_TRUE(window.WaitForMessage().message);
    ASSERT_TRUE(window.ClickMessageButton("Zapisz"));
    ASSERT_TRUE(window.FramesArrived(6));

    EXPECT_EQ(CommandsReceived(window.TheLock()),
              (std::vector<std::uint8_t>{CmdIdentify, CmdReadSettings, CmdIdentify, CmdReadSettings, CmdWriteSettings,
                                         CmdReadSettings}));
    EXPECT_FALSE(window.Look().message);
    EXPECT_EQ(window.TheLock().State().settings, StandardSettings);
    EXPECT_EQ(window.Close(), 0);
}

}  // namespace
