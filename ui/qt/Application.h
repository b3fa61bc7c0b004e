#pragma once

#include <QApplication>
#include <QString>

// The text of the exception being handled; call only inside a catch block.
QString CurrentExceptionText();
// Shows an error's text as the application shows any uncaught exception.
void ShowUncaught(const QString& text);
// Shows the exception being handled so; call only inside a catch block.
void ShowCurrentException();

// The application object. No exception may unwind through Qt's event loop: whatever an
// event's receiver throws and does not catch itself ends here and is shown in a message box,
// and the program goes on.
class KasetronApplication : public QApplication {
public:
    KasetronApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    // The message box by default; tests record instead.
    virtual void ShowException(const QString& text);
};
