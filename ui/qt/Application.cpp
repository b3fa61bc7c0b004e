/*
 * Catches what an event's receiver throws, turns it into text while still inside the catch block,
 * and passes it to the running application's virtual ShowException.
 */
#include "Application.h"

#include "ExceptionText.h"
#include "MessageBox.h"

QString CurrentExceptionText()
{
    return QString::fromStdU16String(HandledExceptionText());
}

void ShowUncaught(const QString& text)
{
    // The cast gives null with no application object or one of another class; the box then has no
    // parent.
    if (auto* application = dynamic_cast<KasetronApplication*>(QCoreApplication::instance()))
        application->ShowException(text);
    else
        ShowMessageBox(text);
}

void ShowCurrentException()
{
    ShowUncaught(CurrentExceptionText());
}

KasetronApplication::KasetronApplication(int& argc, char** argv)
    : QApplication(argc, argv)
{
}

bool KasetronApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        ShowCurrentException();
        return false;
    }
}

void KasetronApplication::ShowException(const QString& text)
{
    ShowMessageBox(text, activeWindow());
}
