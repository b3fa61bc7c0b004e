#pragma once

// What the window tests share: a window and an application that record their messages
// instead of opening modal boxes, and the steps that bring a window up.

#include <functional>
#include <ostream>

#include <QString>
#include <QStringList>

#include "Application.h"
#include "QtMainForm.h"

// Readable QStrings in failure messages.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

// The application object of every window test; the exceptions that reach its notify are
// recorded here instead of being shown.
class RecordingApplication : public KasetronApplication {
public:
    using KasetronApplication::KasetronApplication;

    void ShowException(const QString& text) override;

    static RecordingApplication& Instance();

    QStringList Exceptions;
};

// The window with its messages and questions recorded. OnMessage runs after the recording: it
// can show the real box (ShowRealBox) or throw, to drive what follows a message. OnQuestion
// answers a question (true for "Zapisz"), by itself or through the real box
// (ShowRealQuestion); without it the answer is "Anuluj", the button with the focus.
class RecordingWin : public QtMainForm {
public:
    using QtMainForm::QtMainForm;

    void ShowRealBox(const QString& text);
    bool ShowRealQuestion(const QString& text);

    QStringList Messages;
    std::function<void(const QString&)> OnMessage;
    QStringList Questions;
    std::function<bool(const QString&)> OnQuestion;

protected:
    void ShowMessageBox(const QString& text) override;
    bool AskToWriteBox(const QString& text) override;
};

// Shows the window and waits until it is active and its first activation has run.
// Returns false when either did not happen.
[[nodiscard]] bool ShowAndActivate(QtMainForm& window);

// What a control shows as its caption: a label's text, a button's or a check box's caption,
// a group box's title, an edit box's text.
QString CaptionOf(const QWidget* control);

// Why a test that types and clicks through X cannot run here (it needs Qt on a real X server,
// Xvfb, and xdotool), or empty when it can.
QString RealXMissing();

// True when COM<port> can be opened, that is no one holds it.
bool PortIsFree(int port);
