#include "MessageBox.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>

#include "QtControls.h"
#include "WindowTexts.h"

namespace {

// Qt centres a box over its parent; the operator expects it in the middle of the screen,
// wherever the window was moved. The box settles its size only while it is being shown, so
// it is centred again whenever its size changes.
class ScreenCentredBox : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

protected:
    void showEvent(QShowEvent* event) override
    {
        QMessageBox::showEvent(event);
        CentreOnScreen();
    }

    void resizeEvent(QResizeEvent* event) override
    {
        QMessageBox::resizeEvent(event);
        CentreOnScreen();
    }

private:
    void CentreOnScreen()
    {
        const QScreen* screen = parentWidget() != nullptr ? parentWidget()->screen() : QGuiApplication::primaryScreen();
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
};

// The operator goes on from where the box found the focus. A window manager may or may not
// give the window back the focus when the box closes (a bare X server does not), so the
// window is activated again and its control given the focus.
void RunAndRefocus(QMessageBox& box)
{
    const QPointer<QWidget> focused = QApplication::focusWidget();
    box.exec();
    if (focused == nullptr)
        return;
    focused->activateWindow();
    focused->setFocus(Qt::ActiveWindowFocusReason);
}

}  // namespace

void ShowMessageBox(const QString& text, QWidget* parent)
{
    ScreenCentredBox box(QMessageBox::NoIcon, ToQString(std::u16string(MessageTitle)), text, QMessageBox::Ok, parent);
    RunAndRefocus(box);
}

bool AskToWrite(const QString& text, QWidget* parent)
{
    ScreenCentredBox box(QMessageBox::NoIcon, ToQString(std::u16string(MessageTitle)), text, QMessageBox::NoButton, parent);
    QPushButton* write = box.addButton(ToQString(std::u16string(WriteButtonCaption)), QMessageBox::AcceptRole);
    QPushButton* cancel = box.addButton(ToQString(std::u16string(CancelButtonCaption)), QMessageBox::RejectRole);
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    RunAndRefocus(box);
    return box.clickedButton() == write;
}
