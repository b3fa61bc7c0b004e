// The window after a read, as X draws it: saved for a person to look at, and checked for
// being more than a blank rectangle.

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include "WindowOnLock.h"

namespace {

int DistinctColours(const QImage& image)
{
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3)
            colours.insert(image.pixel(x, y));
    return static_cast<int>(colours.size());
}

TEST_F(WindowOnLock, WindowAfterAReadUnderX)
{
    if (QGuiApplication::platformName() != "xcb")
        GTEST_SKIP() << "needs a real X server (Xvfb); this run uses the '"
                     << QGuiApplication::platformName().toStdString() << "' platform";
    StartLock(LockWithSampleRecords());
    ASSERT_TRUE(ShowAndActivate(Window));
    QTest::mouseClick(Window.RdBtn, Qt::LeftButton);
    ASSERT_EQ(Window.T1Edit->text(), "30");
    // Let X catch up with the hidden progress bar before the picture is taken.
    QTest::qWait(200);

    const QImage shot = Window.screen()->grabWindow(Window.winId()).toImage();
    ASSERT_EQ(shot.size(), QSize(481, 605));
    EXPECT_GT(DistinctColours(shot), 10) << "the window was not drawn";
    const QString path = KASETRON_SCREENSHOT;
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    ASSERT_TRUE(shot.save(path)) << path.toStdString();
}

}  // namespace
