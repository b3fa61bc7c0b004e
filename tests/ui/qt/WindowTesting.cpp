#include "WindowTesting.h"

#include <QApplication>
#include <QLabel>
#include <QTest>

#include "P40Bank.h"

void RecordingApplication::ShowException(const QString& text)
{
    Exceptions << text;
}

RecordingApplication& RecordingApplication::Instance()
{
    return *static_cast<RecordingApplication*>(QApplication::instance());
}

void RecordingWin::ShowRealBox(const QString& text)
{
    QtMainForm::ShowMessageBox(text);
}

void RecordingWin::ShowMessageBox(const QString& text)
{
    Messages << text;
    if (OnMessage)
        OnMessage(text);
}

bool ShowAndActivate(QtMainForm& window)
{
    window.show();
    window.activateWindow();
    // The first activation has run once the device label says something.
    return QTest::qWaitForWindowActive(&window) && QTest::qWaitFor([&] { return !window.DevLbl->text().isEmpty(); });
}

bool PortIsFree(int port)
{
    RS232 probe;
    return probe.OpenPort(port, LockBaud, LockLineOptions, LockFlowOptions, LockQueueBytes, LockQueueBytes);
}
