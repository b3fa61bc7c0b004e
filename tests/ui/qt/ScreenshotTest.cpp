// The window after a read, and the message when no lock answers, as X draws them: saved for a
// person to look at, and checked for being more than a blank rectangle. ctest takes the window
// also on screens scaled by 1.5 and 2 (QT_SCALE_FACTOR).

#include <gtest/gtest.h>

#include <functional>

#include <QAbstractButton>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include "WindowOnLock.h"

namespace {

void Save(const QImage& shot, const QString& path)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    ASSERT_TRUE(shot.save(path)) << path.toStdString();
}

// main.png at the screen's own size; main-x1.5.png on a screen scaled by 1.5.
QString ScreenshotPath(const QString& name, qreal scale)
{
    const QString scaled = scale == 1.0 ? QString() : "-x" + QString::number(scale);
    return QString(KASETRON_SCREENSHOTS) + "/" + name + scaled + ".png";
}

int DistinctColours(const QImage& image)
{
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3)
            colours.insert(image.pixel(x, y));
    return static_cast<int>(colours.size());
}

// The picture of the first message box that comes up, taken once X has drawn it; `close` then
// closes the box.
class BoxPicture {
public:
    explicit BoxPicture(std::function<void(QMessageBox*)> close)
    {
        QObject::connect(&Taker, &QTimer::timeout, &Taker, [this, close = std::move(close)] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr || !box->isVisible() || !Shot.isNull())
                return;
            QTest::qWait(200);  // X draws the box after Qt has shown it
            Shot = box->screen()->grabWindow(box->winId()).toImage();
            close(box);
        });
        Taker.start(10);
    }

    QImage Shot;

private:
    QTimer Taker;
};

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
    ASSERT_EQ(shot.deviceIndependentSize().toSize(), QSize(481, 605));
    EXPECT_EQ(shot.size(), QSize(481, 605) * Window.devicePixelRatio());
    EXPECT_GT(DistinctColours(shot), 10) << "the window was not drawn";
    Save(shot, ScreenshotPath("main", Window.devicePixelRatio()));
}

// A loopback on COM1 and a lock that refuses on COM3: the box lists both with their fixes.
TEST_F(WindowOnLock, NoLockMessageUnderX)
{
    if (QGuiApplication::platformName() != "xcb")
        GTEST_SKIP() << "needs a real X server (Xvfb)";
    VirtualLockOptions loopback;
    loopback.echo = true;
    LocksOnPorts locks{{{1, loopback}, {3, {}}}};
    VirtualLockFault refusal;
    refusal.command = CmdIdentify;
    refusal.count = 1000;
    locks.At(3).AddFault(refusal);
    Window.OnMessage = [this](const QString& text) { Window.ShowRealBox(text); };
    const BoxPicture picture([](QMessageBox* box) { box->button(QMessageBox::Ok)->click(); });

    // The search starts at the activation, and the box takes the focus from the window.
    Window.show();
    Window.activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !picture.Shot.isNull(); }));

    EXPECT_GT(picture.Shot.width(), 400) << "the lines are not cut into narrow pieces";
    EXPECT_GT(DistinctColours(picture.Shot), 10) << "the box was not drawn";
    Save(picture.Shot, QString(KASETRON_SCREENSHOTS) + "/no-lock.png");
}

// The question before a write to a lock not read in this window: several changes, each in the
// window's captions and units.
TEST_F(WindowOnLock, WriteQuestionUnderX)
{
    if (QGuiApplication::platformName() != "xcb")
        GTEST_SKIP() << "needs a real X server (Xvfb)";
    StartLock(LockWithSampleRecords());
    ASSERT_TRUE(ShowAndActivate(Window));
    Window.OnQuestion = [this](const QString& text) { return Window.ShowRealQuestion(text); };
    const BoxPicture picture([](QMessageBox* box) { box->escapeButton()->click(); });

    QTest::mouseClick(Window.DefBtn, Qt::LeftButton);

    ASSERT_FALSE(picture.Shot.isNull());
    EXPECT_EQ(Window.Questions.size(), 1);
    EXPECT_GT(DistinctColours(picture.Shot), 10) << "the box was not drawn";
    Save(picture.Shot, ScreenshotPath("write-question", picture.Shot.devicePixelRatio()));
}

}  // namespace
