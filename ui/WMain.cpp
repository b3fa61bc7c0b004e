#include "WMain.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include <QEvent>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QScreen>
#include <QTimer>

#include "Application.h"
#include "CommErr.h"
#include "MessageBox.h"
#include "RecordTexts.h"
#include "Texts.h"

namespace {

// Families in the order of preference; a system with none of them gets its own sans-serif.
const QStringList WindowFontFamilies = {"MS Sans Serif", "Microsoft Sans Serif", "Arial", "Liberation Sans"};

QFont WindowFont(int pixels)
{
    QFont font;
    font.setFamilies(WindowFontFamilies);
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixels);
    return font;
}

QString DeviceCaption(const QString& version)
{
    return DeviceLabelPrefix + version;
}

// A label keeps its left edge and grows or shrinks to its text.
void SetCaption(QLabel* label, const QString& caption)
{
    if (label->text() == caption)
        return;
    label->setText(caption);
    label->adjustSize();
}

// Setting the text an edit box already shows must raise no change event and leave the caret
// where it is.
void SetEditText(QLineEdit* edit, const QString& text)
{
    if (edit->text() != text)
        edit->setText(text);
}

// Where the caret stands: the start of the selection, or the caret itself when nothing is
// selected.
int CaretOf(const QLineEdit* edit)
{
    return edit->hasSelectedText() ? edit->selectionStart() : edit->cursorPosition();
}

bool IsDecimalDigit(QChar character)
{
    return character >= u'0' && character <= u'9';
}

long DecimalValueOf(const QString& text)
{
    return DecimalValue(text.toStdString());
}

void SleepMs(unsigned milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// Qt's code between the event loop and a handler is not built to be unwound through, so an
// exception that a handler does not catch is shown right here, at the edge, the way the
// application shows any uncaught exception.
template <typename Handler>
auto Guarded(TMainWin* window, Handler handler)
{
    return [window, handler] {
        try {
            (window->*handler)();
        } catch (...) {
            ShowCurrentException();
        }
    };
}

// The port of an action is closed however the action ends.
class ClosePortOnExit {
public:
    explicit ClosePortOnExit(P40Bank& lock)
        : Lock(lock)
    {
    }
    ~ClosePortOnExit() { Lock.ClosePort(); }
    ClosePortOnExit(const ClosePortOnExit&) = delete;
    ClosePortOnExit& operator=(const ClosePortOnExit&) = delete;

private:
    P40Bank& Lock;
};

}  // namespace

TMainWin::TMainWin(std::span<const std::uint8_t> image, QWidget* parent)
    : QWidget(parent)
    , Image(image)
{
    setupUi(this);
    ApplyFonts();
    setFixedSize(ClientWidth, ClientHeight);
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);
    CentreOnScreen();
    ConnectHandlers();
}

void TMainWin::ApplyFonts()
{
    setFont(WindowFont(FontPixels));
    DevLbl->setFont(WindowFont(DevLblFontPixels));
    // The form's label sizes are those of the design-time font; fit them to the one in use.
    for (QLabel* label : findChildren<QLabel*>())
        label->adjustSize();
}

void TMainWin::CentreOnScreen()
{
    QRect frame = frameGeometry();
    frame.moveCenter(screen()->availableGeometry().center());
    move(frame.topLeft());
}

void TMainWin::ConnectHandlers()
{
    connect(DefBtn, &QPushButton::clicked, this, Guarded(this, &TMainWin::DefBtnClick));
    connect(WrBtn, &QPushButton::clicked, this, Guarded(this, &TMainWin::WrBtnClick));
    connect(RdBtn, &QPushButton::clicked, this, Guarded(this, &TMainWin::RdBtnClick));
    connect(ZezwBtn, &QPushButton::clicked, this, Guarded(this, &TMainWin::ZezwBtnClick));
    connect(T1Edit, &QLineEdit::textChanged, this, Guarded(this, &TMainWin::T1EditChange));
    connect(T2Edit, &QLineEdit::textChanged, this, Guarded(this, &TMainWin::T2EditChange));
    connect(T3Edit, &QLineEdit::textChanged, this, Guarded(this, &TMainWin::T3EditChange));
    connect(NEdit, &QLineEdit::textChanged, this, Guarded(this, &TMainWin::NEditChange));
}

// The lock is looked for once, when the window first takes the focus. Closing a message box
// or coming back from another program activates the window again; that must not start
// another search. Qt may deliver the activation before the window's first expose, when it
// cannot be drawn yet; the search runs just after the activation has been handled, so the
// window shows complete while the search blocks it.
bool TMainWin::event(QEvent* event)
{
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::WindowActivate && !FirstActivationDone) {
        FirstActivationDone = true;
        QTimer::singleShot(0, this, Guarded(this, &TMainWin::FormActivate));
    }
    return handled;
}

void TMainWin::ShowMessage(const QString& text)
{
    ShowMessageBox(text, this);
}

bool TMainWin::ConnectLock()
{
    if (Lock.Connect(AllPorts))
        return true;
    ShowNoConnection();
    return false;
}

template <typename Steps>
void TMainWin::RunOnLock(Steps steps)
{
    const ClosePortOnExit closePort(Lock);
    try {
        steps();
    } catch (const CommErr&) {
        ShowCommError();
    }
}

void TMainWin::FormActivate()
{
    SetCaption(DevLbl, DeviceCaption(UnknownVersionText));
    // Finding the lock blocks the window; show it complete before that.
    repaint();
    if (ConnectLock())
        RunOnLock([this] { ShowFirmware(); });
}

void TMainWin::RdBtnClick()
{
    if (!ConnectLock())
        return;
    RunOnLock([this] {
        ShowFirmware();
        AnimateProgress(RdProgrBar);
        Lock.ReadSettings(Settings, K1, K2);
        ShowAll();
    });
}

void TMainWin::WrBtnClick()
{
    if (!ConnectLock())
        return;
    // The form is read before the upgrade check and only when a lock answered.
    ReadSettingsFromForm();
    RunOnLock([this] {
        ShowFirmware();
        AnimateProgress(WrProgrBar);
        Lock.WriteSettings(Settings);
    });
}

void TMainWin::DefBtnClick()
{
    Settings = StandardSettings;
    ShowSettings();
    WrBtnClick();
}

void TMainWin::ZezwBtnClick()
{
    if (!ConnectLock())
        return;
    RunOnLock([this] {
        ShowFirmware();
        Lock.EnableCardEnrolment();
    });
}

void TMainWin::T1EditChange()
{
    TimeFieldChange(T1Edit, T1Lbl, T1Readout);
}

void TMainWin::T2EditChange()
{
    TimeFieldChange(T2Edit, T2Lbl, LockoutReadout);
}

void TMainWin::T3EditChange()
{
    TimeFieldChange(T3Edit, T3Lbl, LockoutReadout);
}

// Setting the cleaned text raises this handler once more, nested; that run finds nothing to
// remove, and the caret and read-out are set again by the rest of this one.
void TMainWin::TimeFieldChange(QLineEdit* edit, QLabel* readout, std::string (*readoutFor)(long))
{
    WorkText = edit->text();
    // A value over 255 with nothing before the caret cannot be trimmed there; the caret then
    // goes to the start of the field.
    const int caret = std::max(0, FilterDigits(CaretOf(edit)));
    SetEditText(edit, WorkText);
    edit->setCursorPosition(caret);
    ReadoutText = QString::fromStdString(readoutFor(DecimalValueOf(WorkText)));
    SetCaption(readout, ReadoutText);
}

// Every non-digit goes, and the caret moves back for each. A value over 255 loses the
// character just before the caret: when the operator typed one character that is exactly
// the one typed.
int TMainWin::FilterDigits(int caret)
{
    for (qsizetype at = 0; at < WorkText.size();) {
        if (IsDecimalDigit(WorkText[at])) {
            ++at;
        } else {
            WorkText.remove(at, 1);
            --caret;
        }
    }
    if (DecimalValueOf(WorkText) > MaxTimeValue) {
        if (caret >= 1 && caret <= WorkText.size())
            WorkText.remove(caret - 1, 1);
        --caret;
    }
    return caret;
}

void TMainWin::NEditChange()
{
    if (!MachinesAccepted(DecimalValueOf(NEdit->text())))
        SetEditText(NEdit, QString());
}

void TMainWin::ShowNoConnection()
{
    ShowMessage(NoConnectionText);
    SetCaption(DevLbl, DeviceCaption(UnknownVersionText));
}

void TMainWin::ShowCommError()
{
    ShowMessage(CommErrorText);
}

void TMainWin::ShowFirmware()
{
    UpgradeIfNeeded();
    WorkText = QString::fromStdString(VersionText(Lock.Version));
    SetCaption(DevLbl, DeviceCaption(WorkText));
}

// Purely visual: the bar runs before the command and says nothing about its outcome.
void TMainWin::AnimateProgress(QProgressBar* bar)
{
    bar->show();
    for (int position = bar->minimum(); position <= bar->maximum(); position += ProgressStep) {
        bar->setValue(position);
        bar->repaint();
        SleepMs(ProgressStepMs);
    }
    SleepMs(ProgressEndMs);
    bar->hide();
}

void TMainWin::ReadSettingsFromForm()
{
    SettingsForm form;
    form.doorSensorOpen = CBx1->isChecked();
    form.presenceNc = CBx2->isChecked();
    form.t1 = T1Edit->text().toStdString();
    form.t2 = T2Edit->text().toStdString();
    form.t3 = T3Edit->text().toStdString();
    form.n = NEdit->text().toStdString();
    Settings = SettingsFromForm(form);
}

// Each field whose text changes runs its change handler, so the read-outs follow and an N
// outside 1…3 leaves NEdit empty.
void TMainWin::ShowSettings()
{
    CBx1->setChecked(DoorSensorOpen(Settings));
    CBx2->setChecked(PresenceNc(Settings));
    SetEditText(T1Edit, QString::fromStdString(ByteText(Settings[T1Byte])));
    SetEditText(T2Edit, QString::fromStdString(ByteText(Settings[T2Byte])));
    SetEditText(T3Edit, QString::fromStdString(ByteText(Settings[T3Byte])));
    SetEditText(NEdit, QString::fromStdString(ByteText(Settings[NByte])));
}

void TMainWin::ShowCards()
{
    SetEditText(K1Edit, QString::fromStdString(CardToHex(K1)));
    SetEditText(K2Edit, QString::fromStdString(CardToHex(K2)));
}

void TMainWin::ShowAll()
{
    ShowSettings();
    ShowCards();
}

void TMainWin::UpgradeIfNeeded()
{
    if (::UpgradeIfNeeded(Lock, *this, Image) == UpgradeOutcome::InvalidImage)
        ShowMessage(UpgradeFileErrorText);
}

void TMainWin::UpgradeBegins(int blockCount)
{
    UpgrProgrBar->setMaximum(blockCount);
    UpgrProgrBar->setValue(0);
    UpgrProgrBar->show();
    UpgrLbl->show();
    UpgrProgrBar->repaint();
    UpgrLbl->repaint();
}

void TMainWin::UpgradeBlock(int block)
{
    UpgrProgrBar->setValue(block);
    UpgrProgrBar->repaint();
}

void TMainWin::UpgradeEnds()
{
    UpgrLbl->hide();
    UpgrProgrBar->hide();
}
