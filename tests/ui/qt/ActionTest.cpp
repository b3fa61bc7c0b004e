// The operator's actions against a virtual lock: what goes on the wire, what the window
// shows afterwards, the messages, and the port closed after every action.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include "NoLockReasons.h"
#include "WindowOnLock.h"

namespace {

using VirtualLockFaults::Kind;

// Only the first line of a no-connection message, so tests compare it through Headlines; CommError
// is the whole message and is compared directly.
const QString NoConnection = "Brak połączenia z Zamkiem.";
const QString CommError = "Błąd komunikacji z Zamkiem.";

// The first line of each message: what a no-lock message explains below it depends on the
// ports, and is tested on its own.
QStringList Headlines(const QStringList& messages)
{
    QStringList headlines;
    // A message without a line break comes through whole, and the number and order of messages are
    // kept, so a comparison also catches a message shown twice.
    for (const QString& message : messages)
        headlines.append(message.section('\n', 0, 0));
    return headlines;
}

// The fault hits only the given command, so with CmdReadSettings the identification before it
// still succeeds. A count above 1 makes the fault meet repeated requests too.
VirtualLockFault FaultOn(Kind kind, std::uint8_t command, int count = 1)
{
    VirtualLockFault fault;
    fault.kind = kind;
    fault.command = command;
    fault.count = count;
    return fault;
}

// What the operator sees in the settings group.
struct FieldTexts {
    bool doorSensorOpen;
    bool presenceNc;
    QString t1, t2, t3, n;
    QString t1Readout, t2Readout, t3Readout;

    // Compares all nine values, so one EXPECT_EQ covers both ticks, the four fields and the three
    // read-outs.
    bool operator==(const FieldTexts&) const = default;
};

// GoogleTest finds this by its name and argument type, and prints the values in a failure message
// instead of raw bytes.
void PrintTo(const FieldTexts& texts, std::ostream* out)
{
    *out << texts.doorSensorOpen << ' ' << texts.presenceNc << " [" << texts.t1.toStdString() << ' '
         << texts.t2.toStdString() << ' ' << texts.t3.toStdString() << ' ' << texts.n.toStdString() << "] ["
         << texts.t1Readout.toStdString() << "] [" << texts.t2Readout.toStdString() << "] ["
         << texts.t3Readout.toStdString() << ']';
}

// The values are matched to the members of FieldTexts by position. Most are QString, so two of
// them swapped here would still compile and compare the wrong fields.
FieldTexts FieldsOf(const QtMainForm& window)
{
    return {window.CBx1->isChecked(), window.CBx2->isChecked(), window.T1Edit->text(), window.T2Edit->text(),
            window.T3Edit->text(),    window.NEdit->text(),     window.T1Lbl->text(),  window.T2Lbl->text(),
            window.T3Lbl->text()};
}

// The operator's own values, different from whatever a test's lock holds, typed over what the
// fields show.
void TypeFields(QtMainForm& window)
{
    // Typed keys are added to the text already there, so the fields are emptied first; NEdit, with
    // its limit of one character, would otherwise not take the new digit.
    for (QLineEdit* edit : {window.T1Edit, window.T2Edit, window.T3Edit, window.NEdit})
        edit->clear();
    window.CBx1->setChecked(true);
    window.CBx2->setChecked(true);
    // Key events pass through the field's own typing limits, as the operator's do, where setText
    // would not show how the form takes typing.
    QTest::keyClicks(window.T1Edit, "7");
    QTest::keyClicks(window.T2Edit, "100");
    QTest::keyClicks(window.T3Edit, "5");
    QTest::keyClicks(window.NEdit, "3");
}

// T1 counts tenths of a second and T2 and T3 count tens of seconds: 7 reads 0,7 sek, 100 is 1000 s
// or 16min 40sek, and 5 is 50 s.
const FieldTexts Typed = {true, true, "7", "100", "5", "3", "= 0,7 sek", "= 16min 40sek", "= 0min 50sek"};
// By the same units 40 is 4,0 sek, 60 is 600 s or 10 minutes, and 18 is 180 s or 3 minutes.
const FieldTexts Standard = {false, false, "40", "60", "18", "1", "= 4,0 sek", "= 10min 00sek", "= 3min 00sek"};

TEST_F(WindowOnLock, NoLockAtActivationSaysSoAndShowsAQuestionMark)
{
    // Must come before the window is shown, because its activation already searches the ports.
    NoLock();
    ASSERT_TRUE(ShowAndActivate(Window));
    EXPECT_EQ(Headlines(Window.Messages), QStringList{NoConnection});
    EXPECT_EQ(Window.DevLbl->text(), "Zamek R40/Bank, firmware: ?");
    EXPECT_EQ(Window.Main->Lock.Port, 0);
}

// The real box is shown and closed; closing it hands the focus back to the window, and
// neither that nor coming back from another window starts another search.
TEST_F(WindowOnLock, ActivationSearchesOnceAndTheMessageBoxIsPlain)
{
    VirtualLock& lock = StartLock();
    // The count is far above what one search sends, so a second search would be refused as well
    // and would show as another message and more frames.
    lock.AddFault(FaultOn(Kind::Nak, CmdIdentify, 1000));
    Window.OnMessage = [this](const QString& text) { Window.ShowRealBox(text); };
    int closedBoxes = 0;
    QTimer closer;
    // The message box runs an event loop of its own and holds up the code that opened it, so the
    // test body cannot close it. The timer still fires inside that loop and does the checks and
    // the click there.
    QObject::connect(&closer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible())
            return;
        // The whole text is the headline, a blank line, the port with its reason, a blank line and
        // the troubleshooting line.
        EXPECT_EQ(box->text(), NoConnection + "\n\nCOM1 (" + QString::fromStdString(lock.Path()) +
                                   "): Zamek odmówił identyfikacji (NAK) — wyłącz i włącz zasilanie Zamka, potem "
                                   "spróbuj ponownie\n\n" +
                                   QString::fromStdString(Service::TroubleshootingLine()));
        EXPECT_EQ(box->windowTitle(), "Kasetron");
        EXPECT_EQ(box->icon(), QMessageBox::NoIcon);
        EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
        EXPECT_EQ(box->frameGeometry().center(), box->screen()->availableGeometry().center());
        box->button(QMessageBox::Ok)->click();
        ++closedBoxes;
    });
    closer.start(10);

    Window.show();
    Window.activateWindow();
    // The wait runs the event loop, in which the activation, its search, the box and the timer all
    // take place.
    ASSERT_TRUE(QTest::qWaitFor([&] { return closedBoxes == 1; }));
    // Taken once the box is closed, this is the number of requests of a single search; the count
    // after the second activation must equal it.
    const int identifies = lock.CountFrames(CmdIdentify);
    EXPECT_GT(identifies, 0);

    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    Window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&Window));
    // Gives a search queued by the return to the window time to run, so that the checks below
    // would see it.
    QTest::qWait(50);

    EXPECT_EQ(lock.CountFrames(CmdIdentify), identifies);
    EXPECT_EQ(Headlines(Window.Messages), QStringList{NoConnection});
    EXPECT_EQ(closedBoxes, 1);
    EXPECT_EQ(Window.DevLbl->text(), "Zamek R40/Bank, firmware: ?");
}

TEST_F(WindowOnLock, ActivationShowsTheVersionOfALockOnCom2)
{
    VirtualLockState state;
    state.version = 5;
    VirtualLock& lock = StartLock(state, 2);
    ASSERT_TRUE(ShowAndActivate(Window));
    EXPECT_EQ(Window.DevLbl->text(), "Zamek R40/Bank, firmware: 3.5");
    // Activation identifies the lock and stops there: it reads no settings and sends no upgrade to
    // version 5.
    EXPECT_EQ(Commands(lock.Frames()), std::vector<std::uint8_t>{CmdIdentify});
    EXPECT_TRUE(Window.Messages.isEmpty());
    EXPECT_TRUE(PortIsFree(2));
}

TEST_F(WindowOnLock, ReadShowsTheSettingsAndCards)
{
    VirtualLock& lock = StartLock(LockWithSampleRecords());
    ASSERT_TRUE(ShowAndActivate(Window));
    // Drops the identification sent at activation, so the list below holds only what the click
    // sent.
    lock.ClearFrames();
    PaintLog progress(Window.RdProgrBar, lock);

    QTest::mouseClick(Window.RdBtn, Qt::LeftButton);

    // The sample lock holds 30, 6 and 12 for the three times: 3,0 seconds, 60 s and 120 s.
    EXPECT_EQ(FieldsOf(Window),
              (FieldTexts{true, false, "30", "6", "12", "2", "= 3,0 sek", "= 1min 00sek", "= 2min 00sek"}));
    EXPECT_EQ(Window.K1Edit->text(), "00010203040506070809");
    EXPECT_EQ(Window.K2Edit->text(), "ABABABABABABABABABAB");
    EXPECT_EQ(FrameBytes(lock.Frames()), (std::vector{Frame(CmdIdentify), Frame(CmdReadSettings)}));
    EXPECT_TRUE(Window.Messages.isEmpty());
    EXPECT_TRUE(Window.RdProgrBar->isHidden());
    // An empty list must end the test here, since back() on it is undefined.
    ASSERT_FALSE(progress.Paints.empty());
    EXPECT_EQ(progress.Paints.back().value, 100);
    // The one frame is the identification; a 2 would mean that the settings request had gone out
    // before the bar was full.
    EXPECT_EQ(progress.Paints.back().framesBefore, 1U) << "the bar runs before the read is sent";
    EXPECT_TRUE(PortIsFree(1));
}

TEST_F(WindowOnLock, ReadThatFailsLeavesTheFieldsAsTheyWere)
{
    VirtualLock& lock = StartLock();
    ASSERT_TRUE(ShowAndActivate(Window));
    TypeFields(Window);
    // A read that gets no answer is sent again, so the silence has to last for all three attempts;
    // with fewer, the read would succeed and overwrite the typed fields.
    lock.AddFault(FaultOn(Kind::Silence, CmdReadSettings, 3));

    QTest::mouseClick(Window.RdBtn, Qt::LeftButton);

    EXPECT_EQ(Window.Messages, QStringList{CommError});
    EXPECT_EQ(lock.CountFrames(CmdReadSettings), 3);
    EXPECT_EQ(FieldsOf(Window), Typed);
    EXPECT_TRUE(Window.K1Edit->text().isEmpty());
    EXPECT_TRUE(PortIsFree(1));
}

// The write bar runs its 21 positions before the record goes out, and the record is the
// form as the operator left it after reading the lock.
TEST_F(WindowOnLock, WriteSendsTheFormAfterTheProgressBar)
{
    VirtualLock& lock = StartLock();
    ASSERT_TRUE(ShowAndActivate(Window));
    // Reading first makes the lock's settings known to the window, so the write goes through
    // without a question.
    QTest::mouseClick(Window.RdBtn, Qt::LeftButton);
    TypeFields(Window);
    // TypeFields ticked both boxes; with CBx1 cleared only the CBx2 bit is left, which gives the
    // first byte 0x02. The typed 7, 100, 5 and 3 follow as 0x07, 0x64, 0x05 and 0x03.
    Window.CBx1->setChecked(false);
    lock.ClearFrames();
    PaintLog progress(Window.WrProgrBar, lock);

    const QString typedT1 = Window.T1Edit->text();
    const QString shownCard = Window.K1Edit->text();

    QTest::mouseClick(Window.WrBtn, Qt::LeftButton);

    // The settings it replaces are read first and what it wrote is read back; neither read
    // changes a field, and the bar runs between the first read and the write.
    const std::vector<std::uint8_t> record = {0x02, 0x07, 0x64, 0x05, 0x03, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(FrameBytes(lock.Frames()), (std::vector{Frame(CmdIdentify), Frame(CmdReadSettings),
                                                      Frame(CmdWriteSettings, record), Frame(CmdReadSettings)}));
    EXPECT_TRUE(Window.Messages.isEmpty());
    EXPECT_TRUE(Window.Questions.isEmpty());
    EXPECT_EQ(Window.T1Edit->text(), typedT1);
    EXPECT_EQ(Window.K1Edit->text(), shownCard);
    // The bar can be painted more than once at one position, so repeats in a row are dropped
    // before the comparison. A step back would still show.
    std::vector<int> positions;
    for (const PaintLog::Paint& paint : progress.Paints) {
        if (positions.empty() || positions.back() != paint.value)
            positions.push_back(paint.value);
        // The two frames are the identification and the read of the settings to be replaced; each
        // paint has to fall between that read and the write.
        EXPECT_EQ(paint.framesBefore, 2U);
    }
    std::vector<int> expected;
    for (int position = 0; position <= 100; position += 5)
        expected.push_back(position);
    EXPECT_EQ(positions, expected);
    EXPECT_TRUE(Window.WrProgrBar->isHidden());
    EXPECT_TRUE(PortIsFree(1));
}

TEST_F(WindowOnLock, WriteWithoutLockLeavesTheSettingsRecord)
{
    // The window is not activated in this test, so the only message comes from the click.
    NoLock();
    TypeFields(Window);
    QTest::mouseClick(Window.WrBtn, Qt::LeftButton);
    EXPECT_EQ(Headlines(Window.Messages), QStringList{NoConnection});
    // The typed form does not reach the settings record when no lock is found. The standard
    // settings differ: they are set even then.
    EXPECT_EQ(Window.Main->Settings, LockSettings{});
}

TEST_F(WindowOnLock, WriteRefusedWithNakIsACommErrorAfterOneRequest)
{
    VirtualLock& lock = StartLock();
    ASSERT_TRUE(ShowAndActivate(Window));
    QTest::mouseClick(Window.RdBtn, Qt::LeftButton);
    // Three refusals are ready although one is expected to be used: a repeated write would be
    // refused too, and would be counted below.
    lock.AddFault(FaultOn(Kind::Nak, CmdWriteSettings, 3));

    QTest::mouseClick(Window.WrBtn, Qt::LeftButton);

    EXPECT_EQ(Window.Messages, QStringList{CommError});
    EXPECT_EQ(lock.CountFrames(CmdWriteSettings), 1);
    EXPECT_EQ(Window.Main->Lock.Port, 0);
    EXPECT_TRUE(PortIsFree(1));
}

TEST_F(WindowOnLock, StandardSettingsWithoutLockStillFillTheFields)
{
    NoLock();
    TypeFields(Window);
    // A pattern that is not zero shows whether the action clears or redraws the cards; ten bytes
    // of 0x11 make the twenty digits expected below.
    Window.Main->K1.fill(0x11);
    Window.Main->ShowCards();

    QTest::mouseClick(Window.DefBtn, Qt::LeftButton);

    EXPECT_EQ(FieldsOf(Window), Standard);
    EXPECT_EQ(Headlines(Window.Messages), QStringList{NoConnection});
    EXPECT_EQ(Window.K1Edit->text(), "11111111111111111111");
    EXPECT_EQ(Window.Main->Settings, StandardSettings);
}

TEST_F(WindowOnLock, StandardSettingsAreWrittenAfterTheIdentification)
{
    VirtualLockState state;
    // The first five bytes all differ from the standard ones, so a byte left unwritten would show.
    state.settings = {0x03, 0x01, 0x02, 0x03, 0x02, 0xFF, 0xFF, 0xFF};
    VirtualLock& lock = StartLock(state);
    ASSERT_TRUE(ShowAndActivate(Window));
    // Without this read the window would ask before it writes, as the next test shows.
    QTest::mouseClick(Window.RdBtn, Qt::LeftButton);
    TypeFields(Window);
    lock.ClearFrames();

    QTest::mouseClick(Window.DefBtn, Qt::LeftButton);

    // In decimal 40, 60, 18 and 1 after a first byte with both boxes clear, the same values as in
    // Standard.
    const std::vector<std::uint8_t> standard = {0x00, 0x28, 0x3C, 0x12, 0x01, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(FrameBytes(lock.Frames()), (std::vector{Frame(CmdIdentify), Frame(CmdReadSettings),
                                                      Frame(CmdWriteSettings, standard), Frame(CmdReadSettings)}));
    EXPECT_EQ(FieldsOf(Window), Standard);
    EXPECT_TRUE(Window.Messages.isEmpty());
    EXPECT_TRUE(PortIsFree(1));
}

// Before the standard settings replace settings not read here, a real box asks: titled
// "Kasetron", no icon, centred on the screen, "Zapisz" and "Anuluj", with "Anuluj" the default,
// the escape button and the focus. "Zapisz" writes, in an action of its own.
TEST_F(WindowOnLock, TheQuestionBeforeAWriteHasAnulujFocusedAndItsZapiszWrites)
{
    VirtualLock& lock = StartLock(LockWithSampleRecords());
    ASSERT_TRUE(ShowAndActivate(Window));
    lock.ClearFrames();
    // The real box returns the operator's answer, and that answer decides whether the write
    // follows.
    Window.OnQuestion = [this](const QString& text) { return Window.ShowRealQuestion(text); };
    int answered = 0;
    QTimer presser;
    QObject::connect(&presser, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible())
            return;
        // The order of buttons in a box depends on the platform's style, so the captions are
        // sorted before they are compared.
        QStringList captions;
        for (const QAbstractButton* button : box->buttons())
            captions << button->text();
        captions.sort();
        EXPECT_EQ(captions, (QStringList{"Anuluj", "Zapisz"}));
        EXPECT_EQ(box->windowTitle(), "Kasetron");
        EXPECT_EQ(box->icon(), QMessageBox::NoIcon);
        EXPECT_EQ(box->frameGeometry().center(), box->screen()->availableGeometry().center());
        ASSERT_NE(box->defaultButton(), nullptr);
        EXPECT_EQ(box->defaultButton()->text(), "Anuluj");
        ASSERT_NE(box->escapeButton(), nullptr);
        EXPECT_EQ(box->escapeButton()->text(), "Anuluj");
        // The focus arrives with the activation of the box, which may come after it is visible,
        // hence a wait and not a single look.
        EXPECT_TRUE(QTest::qWaitFor([box] { return QApplication::focusWidget() == box->defaultButton(); }));
        // The port is not held while the operator thinks, so the confirmed write has to find and
        // read the lock again.
        EXPECT_TRUE(Window.Main->ActionRunning() == false && PortIsFree(1)) << "the reading action has ended";
        for (QAbstractButton* button : box->buttons()) {
            if (button->text() == "Zapisz")
                button->click();
        }
        ++answered;
    });
    presser.start(10);

    QTest::mouseClick(Window.DefBtn, Qt::LeftButton);

    EXPECT_EQ(answered, 1);
    EXPECT_EQ(Window.Questions.size(), 1);
    const std::vector<std::uint8_t> standard = {0x00, 0x28, 0x3C, 0x12, 0x01, 0xFF, 0xFF, 0xFF};
    // Six frames in two actions: identify and read before the question, then identify, read, write
    // and read back after "Zapisz".
    EXPECT_EQ(FrameBytes(lock.Frames()),
              (std::vector{Frame(CmdIdentify), Frame(CmdReadSettings), Frame(CmdIdentify), Frame(CmdReadSettings),
                           Frame(CmdWriteSettings, standard), Frame(CmdReadSettings)}));
    EXPECT_EQ(lock.State().settings, StandardSettings);
    EXPECT_TRUE(Window.Messages.isEmpty());
}

TEST_F(WindowOnLock, CardEnrolmentSendsItsCommandAndLeavesTheCardFields)
{
    VirtualLock& lock = StartLock();
    ASSERT_TRUE(ShowAndActivate(Window));
    // Only the second card gets a pattern; the first stays zero, so the two fields differ and a
    // swap or a redraw from other data would show.
    Window.Main->K2.fill(0x22);
    Window.Main->ShowCards();
    lock.ClearFrames();

    QTest::mouseClick(Window.ZezwBtn, Qt::LeftButton);

    // Enrolment reads nothing back, which is why the card fields keep what they showed.
    EXPECT_EQ(FrameBytes(lock.Frames()), (std::vector{Frame(CmdIdentify), Frame(CmdEnableCardEnrolment)}));
    EXPECT_TRUE(lock.State().cardEnrolmentEnabled);
    EXPECT_EQ(Window.K1Edit->text(), "00000000000000000000");
    EXPECT_EQ(Window.K2Edit->text(), "22222222222222222222");
    EXPECT_TRUE(Window.Messages.isEmpty());
    EXPECT_TRUE(PortIsFree(1));
}

// QLineEdit cuts a text to its limit; NEdit's limit of one character is for typing. A lock
// holding N = 10, 20 or 200 must not show its first digit, which a write would then send; the
// empty field is not written either.
class MachinesFromTheLock : public WindowOnLock, public ::testing::WithParamInterface<int> {};

TEST_P(MachinesFromTheLock, AreShownEmptyAndNeverWritten)
{
    VirtualLockState state;
    // Only this byte is changed, so the refusal to write can come from no other field.
    state.settings[NByte] = static_cast<std::uint8_t>(GetParam());
    VirtualLock& lock = StartLock(state);
    ASSERT_TRUE(ShowAndActivate(Window));

    QTest::mouseClick(Window.RdBtn, Qt::LeftButton);
    // Cut to one character, 10 would show as "1" and both 20 and 200 as "2", each a plausible
    // number of machines.
    EXPECT_EQ(Window.NEdit->text(), "");
    EXPECT_EQ(Window.NEdit->maxLength(), 1) << "the typing limit is back";
    QTest::mouseClick(Window.WrBtn, Qt::LeftButton);

    // The first identification is from the activation, the second and the read are from the read
    // button. The write button adds nothing: the empty field is found before a port is searched.
    EXPECT_EQ(Commands(lock.Frames()), (std::vector<std::uint8_t>{CmdIdentify, CmdIdentify, CmdReadSettings}));
    EXPECT_EQ(lock.State().settings[NByte], GetParam());
    EXPECT_EQ(Window.Messages, QStringList{"Nie zapisano konfiguracji, puste pole:\nLiczba kasetronów w pomieszczeniu"});
}

// The values themselves become the test names, such as AreShownEmptyAndNeverWritten/200.
INSTANTIATE_TEST_SUITE_P(Values, MachinesFromTheLock, ::testing::Values(10, 20, 200),
                         ::testing::PrintToStringParamName());

TEST_F(WindowOnLock, ClosingTheWindowReleasesThePort)
{
    StartLock();
    // A window of the test's own, on the heap, so that it can be destroyed before the checks end.
    auto window = std::make_unique<RecordingWin>();
    // Connecting directly leaves the port open, where an operator's action would have closed it at
    // its end.
    ASSERT_TRUE(window->Main->Lock.Connect(AllPorts));
    // Shows that the port really was held; without this the last check would pass even if nothing
    // had been opened.
    EXPECT_FALSE(PortIsFree(1));
    window.reset();
    EXPECT_TRUE(PortIsFree(1));
}

}  // namespace
