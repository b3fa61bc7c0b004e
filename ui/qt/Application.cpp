#include "Application.h"

#include <exception>

#include "MessageBox.h"
#include "WindowTexts.h"

QString CurrentExceptionText()
{
    try {
        throw;
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return QString::fromStdU16String(std::u16string(UnexpectedErrorText));
    }
}

void ShowCurrentException()
{
    const QString text = CurrentExceptionText();
    if (auto* application = dynamic_cast<KasetronApplication*>(QCoreApplication::instance()))
        application->ShowException(text);
    else
        ShowMessageBox(text);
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
