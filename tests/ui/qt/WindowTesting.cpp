/*
 * Lets tests run unattended by turning messages, questions and exceptions into list entries they
 * can check afterwards. Hooks run inside the overrides and may go on to the real boxes. The
 * remaining helpers wait for a window, read captions and probe the environment.
 */
#include "WindowTesting.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QStandardPaths>
#include <QTest>

#include "P40Bank.h"

void RecordingApplication::ShowException(const QString& text)
{
    Exceptions << text;
}

RecordingApplication& RecordingApplication::Instance()
{
    // The cast is unchecked, so the running application must have been created as a
    // RecordingApplication.
    return *static_cast<RecordingApplication*>(QApplication::instance());
}

void RecordingWin::ShowRealBox(const QString& text)
{
    // The qualified call skips virtual dispatch; a plain one would re-enter the recording override
    // and its hook.
    QtMainForm::ShowMessageBox(text);
}

void RecordingWin::ShowMessageBox(const QString& text)
{
    Messages << text;
    if (OnMessage)
        OnMessage(text);
}

bool RecordingWin::ShowRealQuestion(const QString& text)
{
    return QtMainForm::AskToWriteBox(text);
}

bool RecordingWin::AskToWriteBox(const QString& text)
{
    // Recorded before the hook runs, so on the first question the hook already sees a count of 1.
    Questions << text;
    return OnQuestion ? OnQuestion(text) : false;
}

bool ShowAndActivate(QtMainForm& window)
{
    window.show();
    window.activateWindow();
    // The first activation has run once the device label says something.
    return QTest::qWaitForWindowActive(&window) && QTest::qWaitFor([&] { return !window.DevLbl->text().isEmpty(); });
}

QString CaptionOf(const QWidget* control)
{
    if (const auto* label = qobject_cast<const QLabel*>(control))
        return label->text();
    if (const auto* button = qobject_cast<const QAbstractButton*>(control))
        return button->text();
    // QGroupBox is not a QAbstractButton, so its title needs its own case.
    if (const auto* box = qobject_cast<const QGroupBox*>(control))
        return box->title();
    if (const auto* edit = qobject_cast<const QLineEdit*>(control))
        return edit->text();
    return {};
}

QString RealXMissing()
{
    // The platform name is known only once the application object exists.
    if (QGuiApplication::platformName() != "xcb")
        return "needs a real X server (Xvfb); this run uses the '" + QGuiApplication::platformName() + "' platform";
    if (QStandardPaths::findExecutable("xdotool").isEmpty())
        return "needs xdotool";
    return {};
}

bool PortIsFree(int port)
{
    RS232 probe;
    // Any failed open gives false, whatever its cause.
    return probe.OpenPort(port, LockBaud, LockLineOptions, LockFlowOptions, LockQueueBytes, LockQueueBytes);
}
