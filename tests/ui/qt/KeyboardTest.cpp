// The window driven from the keyboard, with the keys typed through the X server as the
// operator types them (xdotool): the first focus on "Odczyt Konfiguracji", Tab and Shift+Tab walk
// the layout's tab chain, Space and Enter press the focused button and no other, Esc and Enter
// close a message box and cancel the question before a write, the focus stays where it was
// across an action and a message box, and keys typed during an action are dropped.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include "Layout.h"
#include "P40Bank.h"
#include "WindowOnLock.h"

namespace {

constexpr int KeyTimeoutMs = 10'000;
constexpr int BlocksBeforeTheKeys = 3;
constexpr unsigned SlowBlockMs = 100;

// The keys pressed and released one after the other, through the X server.
bool PressKeys(const QStringList& keys)
{
    return QProcess::execute("xdotool", QStringList{"key"} + keys) == 0;
}

QWidget* Named(const QtMainForm& window, const QString& name)
{
    return window.findChild<QWidget*>(name);
}

// The name of the control with the focus; empty when none has it.
QString FocusedName()
{
    const QWidget* focused = QApplication::focusWidget();
    return focused != nullptr ? focused->objectName() : QString();
}

// The controls the Tab key stops at: the layout's chain without those that are disabled.
QStringList FocusableChain()
{
    QStringList names;
    for (const ControlLayout* control : TabChain()) {
        if (control->enabled)
            names << QString::fromLatin1(control->name);
    }
    return names;
}

// Every widget the focus moved to.
class FocusLog {
public:
    FocusLog()
    {
        QObject::connect(qApp, &QApplication::focusChanged, &Receiver,
                         [this](QWidget*, QWidget* now) { Moves << (now != nullptr ? now->objectName() : QString()); });
    }

    QStringList Moves;

private:
    QObject Receiver;
};

// Every key press that reached one of the application's windows, by the key's name.
class KeyLog : public QObject {
public:
    KeyLog() { qApp->installEventFilter(this); }

    QStringList Presses;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress && qobject_cast<QWindow*>(watched) != nullptr)
            Presses << QKeySequence(static_cast<QKeyEvent*>(event)->key()).toString();
        return false;
    }
};

// Types `key` once, as soon as a message box is up and active. A box that the key leaves
// open is closed here a while later, so that the test fails instead of waiting for ever.
class KeyOnTheBox {
public:
    explicit KeyOnTheBox(const QString& key)
    {
        QObject::connect(&Poll, &QTimer::timeout, &Poll, [this, key] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr || !box->isVisible() || QApplication::activeWindow() != box)
                return;
            Poll.stop();
            Box = box;
            EXPECT_TRUE(PressKeys({key}));
            QTimer::singleShot(KeyTimeoutMs, &Poll, [this] {
                if (Box == nullptr)
                    return;
                LeftOpen = true;
                Box->reject();
            });
        });
        Poll.start(10);
    }

    // The box came up and the key was typed on it.
    bool Typed() const { return !Poll.isActive(); }
    // The key did not close the box.
    bool KeyLeftItOpen() const { return LeftOpen; }

private:
    QTimer Poll;
    QPointer<QMessageBox> Box;
    bool LeftOpen = false;
};

// Clicks the button `caption` of a message box through X, once, as soon as the box is up and
// active.
class ClickOnTheBox {
public:
    explicit ClickOnTheBox(const QString& caption)
    {
        QObject::connect(&Poll, &QTimer::timeout, &Poll, [this, caption] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr || !box->isVisible() || QApplication::activeWindow() != box)
                return;
            for (const QAbstractButton* button : box->buttons()) {
                if (button->text() != caption)
                    continue;
                Poll.stop();
                const QPoint centre = button->mapToGlobal(button->rect().center());
                EXPECT_EQ(QProcess::execute("xdotool", {"mousemove", QString::number(centre.x()),
                                                        QString::number(centre.y()), "click", "1"}),
                          0);
            }
        });
        Poll.start(10);
    }

    bool Clicked() const { return !Poll.isActive(); }

private:
    QTimer Poll;
};

class WindowKeys : public WindowOnLock {
protected:
    void SetUp() override
    {
        if (const QString missing = RealXMissing(); !missing.isEmpty())
            GTEST_SKIP() << missing.toStdString();
    }

    // Puts the focus on `name` and waits until Qt has it there.
    void FocusOn(const QString& name)
    {
        QWidget* control = Named(Window, name);
        ASSERT_NE(control, nullptr) << name.toStdString();
        control->setFocus(Qt::OtherFocusReason);
        ASSERT_TRUE(QTest::qWaitFor([control] { return QApplication::focusWidget() == control; }));
    }
};

// From the first stop Tab goes round the whole chain back to it, and Shift+Tab the other
// way; the disabled card fields are never among the stops.
TEST_F(WindowKeys, TabAndShiftTabWalkTheTabChain)
{
    NoLock();
    ASSERT_TRUE(ShowAndActivate(Window));
    const QStringList chain = FocusableChain();
    QStringList backwards(chain.rbegin(), chain.rend());
    backwards.move(backwards.size() - 1, 0);

    const struct {
        QString key;
        QStringList visited;
    } walks[] = {
        {"Tab", chain.mid(1) + chain.mid(0, 1)},
        {"shift+Tab", backwards.mid(1) + backwards.mid(0, 1)},
    };
    for (const auto& walk : walks) {
        SCOPED_TRACE(walk.key.toStdString());
        FocusOn(chain.first());
        FocusLog log;
        ASSERT_TRUE(PressKeys(QStringList(chain.size(), walk.key)));
        EXPECT_TRUE(QTest::qWaitFor([&] { return log.Moves.size() >= walk.visited.size(); }, KeyTimeoutMs));
        EXPECT_EQ(log.Moves, walk.visited);
    }
}

// Space, Return and the keypad's Enter each press the focused button: the lock receives
// that button's action and nothing more, and the focus stays on the button afterwards.
TEST_F(WindowKeys, SpaceAndEnterPressTheFocusedButtonOnly)
{
    VirtualLock& lock = StartLock(LockWithSampleRecords());
    ASSERT_TRUE(ShowAndActivate(Window));
    const std::vector<std::uint8_t> read = {CmdIdentify, CmdReadSettings};
    const std::vector<std::uint8_t> write = {CmdIdentify, CmdReadSettings, CmdWriteSettings, CmdReadSettings};
    const std::vector<std::uint8_t> enrolment = {CmdIdentify, CmdEnableCardEnrolment};
    const struct {
        QString button;
        QString key;
        std::vector<std::uint8_t> sent;
    } presses[] = {
        {"RdBtn", "space", read},          {"RdBtn", "Return", read},       {"RdBtn", "KP_Enter", read},
        {"ZezwBtn", "space", enrolment},   {"ZezwBtn", "Return", enrolment}, {"ZezwBtn", "KP_Enter", enrolment},
        {"WrBtn", "Return", write},        {"DefBtn", "KP_Enter", write},
    };
    for (const auto& press : presses) {
        SCOPED_TRACE((press.button + " " + press.key).toStdString());
        FocusOn(press.button);
        lock.ClearFrames();
        ASSERT_TRUE(PressKeys({press.key}));
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return lock.Frames().size() >= press.sent.size() && !Window.Main->ActionRunning(); }, KeyTimeoutMs));
        EXPECT_EQ(Commands(lock.Frames()), press.sent);
        EXPECT_EQ(FocusedName(), press.button);
    }
    EXPECT_TRUE(Window.Messages.isEmpty());
}

// Enter in a field or on a check box presses no button. Tab after it shows that Qt has
// handled the Enter (keys come in order) without anything reaching the lock.
TEST_F(WindowKeys, EnterOutsideAButtonPressesNothing)
{
    VirtualLock& lock = StartLock(LockWithSampleRecords());
    ASSERT_TRUE(ShowAndActivate(Window));
    const QStringList chain = FocusableChain();
    for (const QString& control : QStringList{"T1Edit", "NEdit", "CBx1"}) {
        for (const QString& enter : QStringList{"Return", "KP_Enter"}) {
            SCOPED_TRACE((control + " " + enter).toStdString());
            FocusOn(control);
            lock.ClearFrames();
            ASSERT_TRUE(PressKeys({enter, "Tab"}));
            const QWidget* next = Named(Window, chain.at(chain.indexOf(control) + 1));
            ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == next; }, KeyTimeoutMs));
            EXPECT_TRUE(lock.Frames().empty());
        }
    }
    EXPECT_TRUE(Window.Messages.isEmpty());
}

// The message after a button pressed with no lock is a real box: Esc closes it, and so does
// Enter (its OK button); the focus is back on the button that was pressed.
TEST_F(WindowKeys, EscOrEnterClosesTheMessageAndTheFocusComesBack)
{
    NoLock();
    ASSERT_TRUE(ShowAndActivate(Window));
    Window.OnMessage = [this](const QString& text) { Window.ShowRealBox(text); };
    for (const QString& key : QStringList{"Escape", "Return", "KP_Enter"}) {
        SCOPED_TRACE(key.toStdString());
        FocusOn("RdBtn");
        const qsizetype messagesBefore = Window.Messages.size();
        const KeyOnTheBox closer(key);
        ASSERT_TRUE(PressKeys({"space"}));
        ASSERT_TRUE(QTest::qWaitFor([&] { return closer.Typed() && QApplication::activeModalWidget() == nullptr; },
                                    KeyTimeoutMs));
        EXPECT_FALSE(closer.KeyLeftItOpen());
        EXPECT_EQ(Window.Messages.size(), messagesBefore + 1);
        EXPECT_TRUE(QTest::qWaitFor([&] { return FocusedName() == "RdBtn"; }, KeyTimeoutMs))
            << "the focus is on '" << FocusedName().toStdString() << "'";
    }
}

// The window opens with the focus on "Odczyt Konfiguracji": a Space pressed as it appears reads
// the lock. (On the first tab stop, "Ustaw i zapisz konfigurację standardową", it would have
// replaced the lock's settings.)
TEST_F(WindowKeys, SpaceAsTheWindowOpensReads)
{
    VirtualLock& lock = StartLock(LockWithSampleRecords());
    ASSERT_TRUE(ShowAndActivate(Window));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Window.Main->ActionRunning(); }, KeyTimeoutMs));
    EXPECT_EQ(FocusedName(), "RdBtn");

    ASSERT_TRUE(PressKeys({"space"}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return lock.Frames().size() >= 3 && !Window.Main->ActionRunning(); },
                                KeyTimeoutMs));

    EXPECT_EQ(Commands(lock.Frames()), (std::vector<std::uint8_t>{CmdIdentify, CmdIdentify, CmdReadSettings}));
    EXPECT_EQ(Window.T1Edit->text(), "30") << "the read was shown";
    EXPECT_TRUE(Window.Questions.isEmpty());
    EXPECT_EQ(lock.State().settings, LockWithSampleRecords().settings);
}

// The question before a write that replaces settings not read here: Esc, Return and the
// keypad's Enter each cancel it ("Anuluj" has the focus), the lock gets no write, and the focus
// is back on the button that was pressed. "Zapisz", clicked through X, writes.
TEST_F(WindowKeys, EnterAndEscCancelTheQuestionAndZapiszWrites)
{
    VirtualLock& lock = StartLock(LockWithSampleRecords());
    ASSERT_TRUE(ShowAndActivate(Window));
    Window.OnQuestion = [this](const QString& text) { return Window.ShowRealQuestion(text); };
    const std::vector<std::uint8_t> stopped = {CmdIdentify, CmdReadSettings};
    for (const QString& key : QStringList{"Escape", "Return", "KP_Enter"}) {
        SCOPED_TRACE(key.toStdString());
        FocusOn("DefBtn");
        lock.ClearFrames();
        const qsizetype questionsBefore = Window.Questions.size();
        const KeyOnTheBox closer(key);
        ASSERT_TRUE(PressKeys({"space"}));
        ASSERT_TRUE(QTest::qWaitFor([&] { return closer.Typed() && QApplication::activeModalWidget() == nullptr; },
                                    KeyTimeoutMs));
        EXPECT_FALSE(closer.KeyLeftItOpen());
        EXPECT_EQ(Window.Questions.size(), questionsBefore + 1);
        EXPECT_TRUE(QTest::qWaitFor([&] { return FocusedName() == "DefBtn"; }, KeyTimeoutMs))
            << "the focus is on '" << FocusedName().toStdString() << "'";
        EXPECT_EQ(Commands(lock.Frames()), stopped);
        EXPECT_EQ(lock.State().settings, LockWithSampleRecords().settings);
    }

    lock.ClearFrames();
    const ClickOnTheBox writer("Zapisz");
    ASSERT_TRUE(PressKeys({"space"}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return writer.Clicked() && lock.Frames().size() >= 6 && !Window.Main->ActionRunning(); },
                                KeyTimeoutMs));
    EXPECT_EQ(Commands(lock.Frames()),
              (std::vector<std::uint8_t>{CmdIdentify, CmdReadSettings, CmdIdentify, CmdReadSettings, CmdWriteSettings,
                                         CmdReadSettings}));
    EXPECT_EQ(lock.State().settings, StandardSettings);
    EXPECT_TRUE(Window.Messages.isEmpty());
}

// Keys typed in the middle of an upgrade move nothing and send nothing, neither while it runs
// nor after it: they are dropped, not kept for later as a click is. Tab, Shift+Tab and Space
// on "Odczyt Konfiguracji" would end in a read. A Shift+Tab typed after the upgrade is taken;
// X delivers the keys in order, so the earlier ones have been handled by the time it moves the
// focus.
TEST_F(WindowKeys, KeysTypedDuringAnActionAreDropped)
{
    VirtualLock& lock = StartSlowUpgrade(SlowBlockMs);
    Window.RdBtn->setFocus(Qt::OtherFocusReason);
    FocusLog log;
    const DuringUpgrade keys(lock, Window, BlocksBeforeTheKeys, [] { EXPECT_TRUE(PressKeys({"Tab", "shift+Tab", "space"})); });

    ASSERT_TRUE(ShowAndActivate(Window));
    ASSERT_TRUE(QTest::qWaitFor([&] { return lock.CountFrames(CmdUpgradeFinish) > 0 && !Window.Main->ActionRunning(); },
                                KeyTimeoutMs));
    const QStringList chain = FocusableChain();
    const QString beforeRdBtn = chain.at(chain.indexOf("RdBtn") - 1);
    ASSERT_TRUE(PressKeys({"shift+Tab"}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return FocusedName() == beforeRdBtn; }, KeyTimeoutMs))
        << "the key typed after the upgrade was lost";

    EXPECT_TRUE(keys.MidUpgrade());
    EXPECT_EQ(Commands(lock.Frames()), Concat({CmdIdentify}, WholeUpgradeCommands()));
    EXPECT_EQ(log.Moves, (QStringList{"RdBtn", beforeRdBtn})) << "the focus comes to RdBtn with the activation";
}

// An action that ends with a message: the Escape and Enter typed during it close nothing, and
// the box stays up until a key typed after it has appeared closes it.
TEST_F(WindowKeys, KeysTypedDuringAnActionLeaveItsMessageOpen)
{
    VirtualLock& lock = StartSlowUpgrade(SlowBlockMs);
    VirtualLockFault refusedFinish;
    refusedFinish.command = CmdUpgradeFinish;
    lock.AddFault(refusedFinish);
    Window.OnMessage = [this](const QString& text) { Window.ShowRealBox(text); };
    Window.RdBtn->setFocus(Qt::OtherFocusReason);
    KeyLog log;
    const DuringUpgrade keys(lock, Window, BlocksBeforeTheKeys, [] { EXPECT_TRUE(PressKeys({"Escape", "Return"})); });
    const KeyOnTheBox closer("KP_Enter");

    Window.show();
    Window.activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return closer.Typed() && QApplication::activeModalWidget() == nullptr; },
                                KeyTimeoutMs))
        << "the box was closed before it came up";
    EXPECT_FALSE(closer.KeyLeftItOpen());

    EXPECT_TRUE(keys.MidUpgrade());
    EXPECT_EQ(Window.Messages, QStringList{"Błąd komunikacji z Zamkiem."});
    EXPECT_EQ(log.Presses, QStringList{"Enter"});
}

}  // namespace
