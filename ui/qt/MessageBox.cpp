#include "MessageBox.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>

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

}  // namespace

void ShowMessageBox(const QString& text, QWidget* parent)
{
    ScreenCentredBox box(QMessageBox::NoIcon, QString::fromStdU16String(std::u16string(MessageTitle)), text, QMessageBox::Ok, parent);
    box.exec();
}
