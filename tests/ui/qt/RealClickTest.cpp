// The operator's click in the middle of an upgrade, as X delivers it: xdotool clicks
// "Odczyt Konfiguracji" on the screen while the window answers the system between two blocks.
// The click waits until the upgrade has ended and is then carried out, as it would be after a
// thread simply blocked. (A click made inside Qt, such as QTest::mouseClick, reaches the
// button at once whatever the window lets through, so it cannot show this.)

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include "WindowOnLock.h"

namespace {

constexpr int BlocksBeforeTheClick = 3;
// Late enough that the click surely comes in the middle of the upgrade.
constexpr unsigned BlockDelayMs = 150;
constexpr int ClickTimeoutMs = 10'000;

// The left button pressed and released on the middle of `widget`, through the X server.
bool ClickOnScreen(const QWidget* widget)
{
    const QPoint centre = widget->mapToGlobal(widget->rect().center());
    return QProcess::execute("xdotool", {"mousemove", QString::number(centre.x()), QString::number(centre.y()),
                                         "click", "1"}) == 0;
}

TEST_F(WindowOnLock, AClickDuringAnUpgradeIsCarriedOutAfterIt)
{
    if (const QString missing = RealXMissing(); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    VirtualLock& lock = StartSlowUpgrade(BlockDelayMs);
    const DuringUpgrade click(lock, Window, BlocksBeforeTheClick, [this] { EXPECT_TRUE(ClickOnScreen(Window.RdBtn)); });

    ASSERT_TRUE(ShowAndActivate(Window));
    ASSERT_TRUE(QTest::qWaitFor([&] { return lock.CountFrames(CmdReadSettings) > 0; }, ClickTimeoutMs))
        << "the click was lost";

    EXPECT_TRUE(click.MidUpgrade());
    EXPECT_EQ(Commands(lock.Frames()), Concat(Concat({CmdIdentify}, WholeUpgradeCommands()), {CmdIdentify, CmdReadSettings}));
    EXPECT_TRUE(lock.Upgrade().matchesImage);
    EXPECT_TRUE(Window.Messages.isEmpty());
    EXPECT_EQ(Window.T1Edit->text(), "40") << "the read ran";
}

}  // namespace
