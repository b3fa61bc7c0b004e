// The automatic upgrade as the window shows it: the indicator before the first frame, the
// bar before every block, the indicator left where a failure stopped it, the message for a
// broken image, and an exception that no action catches; and the window that answers the
// system meanwhile but starts no second action and does not close.

#include <stdexcept>

#include <gtest/gtest.h>

#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "WindowOnLock.h"

namespace {

constexpr int ImageBlocks = 14;

VirtualLockState LockAtVersion(std::uint16_t version)
{
    VirtualLockState state;
    state.version = version;
    return state;
}

// The built-in image with its reserved word set: it fails the layout check.
std::vector<std::uint8_t> BrokenImage()
{
    const std::span<const std::uint8_t> image = BuiltInImage();
    std::vector<std::uint8_t> broken(image.begin(), image.end());
    broken.at(6) = 0x01;
    return broken;
}

TEST_F(WindowOnLock, OlderLockIsUpgradedOnActivationWithTheBarBeforeEveryBlock)
{
    VirtualLock& lock = StartLock(LockAtVersion(1));
    PaintLog bar(Window.UpgrProgrBar, lock);

    ASSERT_TRUE(ShowAndActivate(Window));

    EXPECT_EQ(Window.DevLbl->text(), "Zamek R40/Bank, firmware: 3.2");
    EXPECT_TRUE(Window.Messages.isEmpty());
    const UpgradeRecord upgrade = lock.Upgrade();
    EXPECT_TRUE(upgrade.finished);
    EXPECT_TRUE(upgrade.matchesImage);
    EXPECT_TRUE(upgrade.recordMatchesDevice);
    EXPECT_TRUE(Window.UpgrLbl->isHidden());
    EXPECT_TRUE(Window.UpgrProgrBar->isHidden());

    // Shown at 0 of 14 before the header went out, then each position painted before its
    // block, and the last one after all blocks and before the finishing record.
    const std::vector<ReceivedFrame> frames = lock.Frames();
    ASSERT_FALSE(bar.Paints.empty());
    EXPECT_EQ(bar.Paints.front().value, 0);
    EXPECT_EQ(bar.Paints.front().maximum, ImageBlocks);
    EXPECT_EQ(CountAmongFirst(frames, bar.Paints.front().framesBefore, CmdUpgradeStart), 0);
    for (int block = 0; block <= ImageBlocks; ++block) {
        const auto painted = std::find_if(bar.Paints.begin(), bar.Paints.end(), [&](const PaintLog::Paint& paint) {
            return paint.value == block &&
                   CountAmongFirst(frames, paint.framesBefore, CmdUpgradeBlock) == block &&
                   CountAmongFirst(frames, paint.framesBefore, CmdUpgradeStart) == 1;
        });
        EXPECT_NE(painted, bar.Paints.end()) << "no paint at " << block << " before block " << block;
    }
    EXPECT_EQ(CountAmongFirst(frames, bar.Paints.back().framesBefore, CmdUpgradeFinish), 0);
    EXPECT_TRUE(PortIsFree(1));
}

TEST_F(WindowOnLock, LockAtTheImageVersionGetsNoUpgrade)
{
    VirtualLock& lock = StartLock(LockAtVersion(2));
    PaintLog bar(Window.UpgrProgrBar, lock);
    ASSERT_TRUE(ShowAndActivate(Window));
    EXPECT_EQ(Window.DevLbl->text(), "Zamek R40/Bank, firmware: 3.2");
    EXPECT_EQ(Commands(lock.Frames()), std::vector<std::uint8_t>{CmdIdentify});
    EXPECT_TRUE(bar.Paints.empty());
    EXPECT_TRUE(Window.UpgrLbl->isHidden());
}

// A NAK to block 5 stops the upgrade there and leaves the indicator at 5; the next action
// starts again at the header and hides it when done.
TEST_F(WindowOnLock, NakAtBlockFiveLeavesTheIndicatorAtFive)
{
    VirtualLock& lock = StartLock(LockAtVersion(1));
    lock.AddFault(NakAtBlock(5));

    ASSERT_TRUE(ShowAndActivate(Window));

    EXPECT_EQ(Window.Messages, QStringList{"Błąd komunikacji z Zamkiem."});
    EXPECT_EQ(lock.CountFrames(CmdUpgradeBlock), 6);
    EXPECT_EQ(lock.CountFrames(CmdUpgradeFinish), 0);
    EXPECT_FALSE(Window.UpgrLbl->isHidden());
    EXPECT_FALSE(Window.UpgrProgrBar->isHidden());
    EXPECT_EQ(Window.UpgrProgrBar->value(), 5);
    EXPECT_EQ(Window.DevLbl->text(), "Zamek R40/Bank, firmware: ?");
    EXPECT_TRUE(PortIsFree(1));

    lock.ClearFrames();
    QTest::mouseClick(Window.RdBtn, Qt::LeftButton);

    EXPECT_EQ(lock.CountFrames(CmdUpgradeStart), 1);
    EXPECT_EQ(lock.CountFrames(CmdUpgradeBlock), ImageBlocks);
    EXPECT_TRUE(lock.Upgrade().matchesImage);
    EXPECT_TRUE(Window.UpgrLbl->isHidden());
    EXPECT_TRUE(Window.UpgrProgrBar->isHidden());
    EXPECT_EQ(Window.DevLbl->text(), "Zamek R40/Bank, firmware: 3.2");
    EXPECT_EQ(Window.T1Edit->text(), "40");
    EXPECT_EQ(Window.Messages.size(), 1);
}

// Counts a widget's paints while a lock is in the middle of an upgrade.
class PaintsMidUpgrade : public QObject {
public:
    PaintsMidUpgrade(QWidget* widget, const VirtualLock& lock)
        : Widget(widget)
        , Lock(lock)
    {
        widget->installEventFilter(this);
    }

    int Count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == Widget && event->type() == QEvent::Paint && Lock.CountFrames(CmdUpgradeStart) == 1 &&
            Lock.CountFrames(CmdUpgradeFinish) == 0)
            ++Count;
        return false;
    }

private:
    QWidget* Widget;
    const VirtualLock& Lock;
};

constexpr unsigned BlockDelayMs = 40;

// An upgrade holds the window's thread for seconds with a real lock. Meanwhile the window
// goes on painting what the system asks of it (here a timer's update requests for a label
// the upgrade never touches), which a thread simply blocked in the line could not.
TEST_F(WindowOnLock, TheWindowKeepsPaintingDuringAnUpgrade)
{
    VirtualLock& lock = StartLock(LockAtVersion(1));
    lock.AddFault(SlowBlocks(BlockDelayMs));
    PaintsMidUpgrade paints(Window.Label1, lock);
    QTimer exposer;
    QObject::connect(&exposer, &QTimer::timeout, Window.Label1, [this] { Window.Label1->update(); });
    exposer.start(10);

    ASSERT_TRUE(ShowAndActivate(Window));

    EXPECT_TRUE(lock.Upgrade().matchesImage);
    EXPECT_GT(paints.Count, 0);
}

// A screen reader or an automation tool presses a button through the accessibility
// interface while the window answers the system mid-upgrade: the press does nothing, where a
// read would have opened the port the upgrade holds.
TEST_F(WindowOnLock, AButtonPressedByAnotherProgramDuringAnUpgradeDoesNothing)
{
    VirtualLock& lock = StartLock(LockAtVersion(1));
    lock.AddFault(SlowBlocks(BlockDelayMs));
    std::vector<bool> pressedMidAction;
    QObject::connect(Window.RdBtn, &QPushButton::clicked, &Window,
                     [&] { pressedMidAction.push_back(Window.Main->ActionRunning()); });
    QTimer presser;
    QObject::connect(&presser, &QTimer::timeout, &Window, [&] {
        if (lock.CountFrames(CmdUpgradeBlock) < 3)
            return;
        presser.stop();
        QAccessibleInterface* button = QAccessible::queryAccessibleInterface(Window.RdBtn);
        button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    });
    presser.start(5);

    ASSERT_TRUE(ShowAndActivate(Window));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pressedMidAction.empty(); }));
    QTest::qWait(100);

    EXPECT_EQ(pressedMidAction, std::vector<bool>{true});
    EXPECT_EQ(Commands(lock.Frames()), Concat({CmdIdentify}, WholeUpgradeCommands()));
    EXPECT_TRUE(lock.Upgrade().matchesImage);
    EXPECT_TRUE(Window.Messages.isEmpty());
    EXPECT_TRUE(Window.T1Edit->text().isEmpty());
}

// Closing the window mid-upgrade would leave a half-written lock; the window closes once the
// upgrade has ended.
TEST_F(WindowOnLock, AClosingAskedForDuringAnUpgradeWaitsForItsEnd)
{
    VirtualLock& lock = StartLock(LockAtVersion(1));
    lock.AddFault(SlowBlocks(BlockDelayMs));
    bool closedMidUpgrade = false;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, &Window, [&] {
        if (lock.CountFrames(CmdUpgradeBlock) < 3 || closedMidUpgrade)
            return;
        closedMidUpgrade = true;
        Window.close();
        EXPECT_TRUE(Window.isVisible()) << "closed in the middle of the upgrade";
    });
    closer.start(5);

    Window.show();
    Window.activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Window.isVisible(); }, 10'000));

    EXPECT_TRUE(closedMidUpgrade);
    EXPECT_TRUE(lock.Upgrade().finished);
    EXPECT_TRUE(PortIsFree(1));
}

// The lock is upgraded and then not found again: the activation, which sends nothing more,
// ends without a message and shows the version from before the upgrade.
TEST_F(WindowOnLock, ActivationWithALockSilentAfterTheUpgradeEndsWithoutAMessage)
{
    VirtualLock& lock = StartLock(LockAtVersion(1));
    lock.AddFault(SilentAfterTheFirstIdentification());

    ASSERT_TRUE(ShowAndActivate(Window));
    EXPECT_TRUE(lock.Upgrade().finished);
    EXPECT_TRUE(Window.Messages.isEmpty());
    EXPECT_EQ(Window.DevLbl->text(), "Zamek R40/Bank, firmware: 3.1");
    EXPECT_EQ(Window.Main->Lock.Port, 0);
}

// A read after such an upgrade has no port to send to: a communication error, no request.
TEST_F(WindowOnLock, ReadWithALockSilentAfterTheUpgradeIsACommunicationError)
{
    VirtualLock& lock = StartLock(LockAtVersion(2));
    ASSERT_TRUE(ShowAndActivate(Window));
    lock.SetState(LockAtVersion(1));
    lock.ClearFrames();
    lock.AddFault(SilentAfterTheFirstIdentification());

    QTest::mouseClick(Window.RdBtn, Qt::LeftButton);
    EXPECT_TRUE(lock.Upgrade().finished);
    EXPECT_EQ(Window.Messages, QStringList{"Błąd komunikacji z Zamkiem."});
    EXPECT_EQ(lock.CountFrames(CmdReadSettings), 0);
    EXPECT_EQ(Window.DevLbl->text(), "Zamek R40/Bank, firmware: 3.1") << "the version from before the upgrade";
}

class WindowWithBrokenImage : public WindowOnLock {
protected:
    std::vector<std::uint8_t> Image = BrokenImage();
    RecordingWin BrokenWindow{Image};
};

TEST_F(WindowWithBrokenImage, SaysSoAndGoesOnWithoutTheIndicator)
{
    VirtualLock& lock = StartLock(LockAtVersion(1));
    PaintLog bar(BrokenWindow.UpgrProgrBar, lock);

    ASSERT_TRUE(ShowAndActivate(BrokenWindow));
    EXPECT_EQ(BrokenWindow.Messages, QStringList{"Błąd pliku upgrade."});
    EXPECT_EQ(BrokenWindow.DevLbl->text(), "Zamek R40/Bank, firmware: 3.1");

    QTest::mouseClick(BrokenWindow.RdBtn, Qt::LeftButton);
    EXPECT_EQ(BrokenWindow.Messages, (QStringList{"Błąd pliku upgrade.", "Błąd pliku upgrade."}));
    EXPECT_EQ(BrokenWindow.T2Edit->text(), "60") << "the read went on after the message";

    EXPECT_EQ(lock.CountFrames(CmdUpgradeStart), 0);
    EXPECT_TRUE(bar.Paints.empty());
    EXPECT_TRUE(BrokenWindow.UpgrLbl->isHidden());
    EXPECT_TRUE(PortIsFree(1));
}

// An exception that no action catches reaches the application, which shows its text; the
// port is closed all the same and the window goes on working.
TEST_F(WindowWithBrokenImage, OtherExceptionsAreShownByTheApplication)
{
    VirtualLock& lock = StartLock(LockAtVersion(1));
    ASSERT_TRUE(ShowAndActivate(BrokenWindow));
    RecordingApplication::Instance().Exceptions.clear();
    BrokenWindow.OnMessage = [](const QString&) { throw std::runtime_error("no memory for the message"); };
    lock.ClearFrames();

    QTest::mouseClick(BrokenWindow.RdBtn, Qt::LeftButton);

    EXPECT_EQ(RecordingApplication::Instance().Exceptions, QStringList{"no memory for the message"});
    EXPECT_EQ(lock.CountFrames(CmdReadSettings), 0);
    EXPECT_TRUE(PortIsFree(1));

    BrokenWindow.OnMessage = nullptr;
    QTest::mouseClick(BrokenWindow.RdBtn, Qt::LeftButton);
    EXPECT_EQ(lock.CountFrames(CmdReadSettings), 1);
    EXPECT_EQ(BrokenWindow.T1Edit->text(), "40");
    EXPECT_EQ(RecordingApplication::Instance().Exceptions.size(), 1);
}

}  // namespace
