#include "QtMainForm.h"

#include <algorithm>

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QFont>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>

#include "Application.h"
#include "Layout.h"
#include "MessageBox.h"

namespace {

// The layout's sizes fit the captions in Liberation Sans (the package depends on it), or in
// Arial, whose widths are the same. It is asked for by name first: a system without either
// gets its own sans-serif, and a wider one (DejaVu Sans) clips captions.
const QStringList WindowFontFamilies = {"Liberation Sans", "Arial"};

QFont WindowFont(int pixels)
{
    QFont font;
    font.setFamilies(WindowFontFamilies);
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixels);
    return font;
}

QWidget* NewWidget(const ControlLayout& layout, QWidget* parent)
{
    const QString caption = ToQString(std::u16string(layout.caption));
    switch (layout.kind) {
    case ControlKind::Label:
        return new QLabel(caption, parent);
    case ControlKind::EditBox: {
        auto* edit = new QLineEdit(parent);
        edit->setMaxLength(layout.maxLength);
        return edit;
    }
    case ControlKind::CheckBox:
        return new QCheckBox(caption, parent);
    case ControlKind::Button: {
        auto* button = new QPushButton(caption, parent);
        // Enter presses the focused button, as Space does. Outside a dialog Qt's buttons
        // ignore Enter unless they are auto-default; the window has no default button, so
        // Enter never presses another one.
        button->setAutoDefault(true);
        return button;
    }
    case ControlKind::GroupBox:
        return new QGroupBox(caption, parent);
    case ControlKind::ProgressBar: {
        auto* bar = new QProgressBar(parent);
        bar->setRange(0, ProgressMaximum);
        bar->setValue(0);
        bar->setTextVisible(false);
        return bar;
    }
    }
    return nullptr;
}

}  // namespace

QtMainForm::QtMainForm(std::span<const std::uint8_t> image, QWidget* parent)
    : QWidget(parent)
{
    setObjectName("TMainWin");
    setWindowTitle(ToQString(WindowTitle(image)));
    setFixedSize(ClientWidth, ClientHeight);
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);
    BuildControls();
    NameForScreenReaders();
    ApplyFonts();
    CentreOnScreen();
    Main = std::make_unique<TMainWin>(NamedMainControls(*this, *this), image);
    ConnectButtons();
    // Otherwise Qt gives the focus to the first control of its focus chain at the first
    // activation; the window opens on "Odczyt Konfiguracji".
    Child<QWidget>(FirstFocus)->setFocus(Qt::OtherFocusReason);
}

QtMainForm::~QtMainForm() = default;

void QtMainForm::BuildControls()
{
    for (const ControlLayout& layout : MainLayout) {
        QWidget* parent = layout.parent.empty() ? this : findChild<QWidget*>(QString::fromLatin1(layout.parent));
        QWidget* control = NewWidget(layout, parent);
        control->setObjectName(QString::fromLatin1(layout.name));
        control->setGeometry(layout.left, layout.top, layout.width, layout.height);
        control->setEnabled(layout.enabled);
        // What the operator cannot use takes no focus, and a screen reader is told so.
        if (!layout.enabled)
            control->setFocusPolicy(Qt::NoFocus);
        control->setVisible(layout.shownAtStart);
    }
    const auto named = [this](auto*& control, const char* name) {
        control = findChild<std::remove_reference_t<decltype(control)>>(name);
    };
    named(SerwKartBox, "SerwKartBox");
    named(CfgGrpBox, "CfgGrpBox");
    named(CBx1, "CBx1");
    named(CBx2, "CBx2");
    named(T1Edit, "T1Edit");
    named(T2Edit, "T2Edit");
    named(T3Edit, "T3Edit");
    named(Label1, "Label1");
    named(Label2, "Label2");
    named(Label3, "Label3");
    named(T1Lbl, "T1Lbl");
    named(T2Lbl, "T2Lbl");
    named(T3Lbl, "T3Lbl");
    named(K1Edit, "K1Edit");
    named(K2Edit, "K2Edit");
    named(Label7, "Label7");
    named(Label8, "Label8");
    named(WrBtn, "WrBtn");
    named(RdBtn, "RdBtn");
    named(WrProgrBar, "WrProgrBar");
    named(RdProgrBar, "RdProgrBar");
    named(ZezwBtn, "ZezwBtn");
    named(NEdit, "NEdit");
    named(Label4, "Label4");
    named(DefBtn, "DefBtn");
    named(Label5, "Label5");
    named(DevLbl, "DevLbl");
    named(UpgrLbl, "UpgrLbl");
    named(UpgrProgrBar, "UpgrProgrBar");
    const std::vector<const ControlLayout*> chain = TabChain();
    for (std::size_t at = 1; at < chain.size(); ++at)
        setTabOrder(findChild<QWidget*>(QString::fromLatin1(chain[at - 1]->name)),
                    findChild<QWidget*>(QString::fromLatin1(chain[at]->name)));
}

// Qt would name a field by its group box's title; each is named by the caption beside it
// instead, and that label is its buddy, which screen readers see as "labelled by".
void QtMainForm::NameForScreenReaders()
{
    for (const ControlAccessibility& entry : AccessibleControls) {
        auto* control = Child<QWidget>(entry.control);
        control->setAccessibleName(ToQString(std::u16string(AccessibleNameOf(entry.control))));
        if (!entry.nameLabel.empty())
            Child<QLabel>(entry.nameLabel)->setBuddy(control);
    }
}

void QtMainForm::ApplyFonts()
{
    setFont(WindowFont(FontPixels));
    DevLbl->setFont(WindowFont(DevLblFontPixels));
    // The table's label sizes are those of the design-time font; fit them to the one in use.
    for (QLabel* label : findChildren<QLabel*>())
        label->adjustSize();
}

void QtMainForm::CentreOnScreen()
{
    QRect frame = frameGeometry();
    frame.moveCenter(screen()->availableGeometry().center());
    move(frame.topLeft());
}

template <typename Widget>
Widget* QtMainForm::Child(std::string_view name) const
{
    return findChild<Widget*>(QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())));
}

Label& QtMainForm::LabelNamed(std::string_view name)
{
    const auto describes = std::find_if(AccessibleControls.begin(), AccessibleControls.end(),
                                        [name](const ControlAccessibility& entry) { return entry.descriptionLabel == name; });
    QWidget* described = describes != AccessibleControls.end() ? Child<QWidget>(describes->control) : nullptr;
    return Labels.emplace_back(Child<QLabel>(name), described);
}

// The card fields have no change handler: only the program sets their text.
EditBox& QtMainForm::EditBoxNamed(std::string_view name)
{
    const Handler handler = BoundHandler(ChangeBindings, name);
    return EditBoxes.emplace_back(Child<QLineEdit>(name), LayoutOf(name).maxLength, [this, handler] {
        if (handler != nullptr)
            Main->Dispatch(handler);
    });
}

CheckBox& QtMainForm::CheckBoxNamed(std::string_view name)
{
    return CheckBoxes.emplace_back(Child<QCheckBox>(name));
}

ProgressBar& QtMainForm::ProgressBarNamed(std::string_view name)
{
    return ProgressBars.emplace_back(Child<QProgressBar>(name));
}

void QtMainForm::ConnectButtons()
{
    for (const EventBinding& click : ClickBindings) {
        connect(Child<QPushButton>(click.control), &QPushButton::clicked, this,
                [this, handler = click.handler] { Main->Dispatch(handler); });
    }
}

// TMainWin hears of each activation once Qt has handled it. Qt may deliver the first one
// before the window's first expose; the window is drawn all the same while the first search
// blocks it, by the search's first KeepAnswering (as soon as a port opens) or, with no port
// at all, by the message box's own event loop.
bool QtMainForm::event(QEvent* event)
{
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::WindowActivate)
        Main->Dispatch(&TMainWin::Activated);
    return handled;
}

// The window stays while an action holds the port (mid-upgrade above all); TMainWin closes it
// when the action has ended.
void QtMainForm::closeEvent(QCloseEvent* event)
{
    if (Main->MayClose())
        return QWidget::closeEvent(event);
    event->ignore();
}

void QtMainForm::Close()
{
    close();
}

void QtMainForm::RepaintAll()
{
    repaint();
}

// Qt paints a widget just shown only once its show has gone through the event loop, and has
// no call that paints exactly what is pending; the whole window is painted instead (a few
// milliseconds, and the same picture).
void QtMainForm::PaintPending()
{
    repaint();
}

void QtMainForm::ShowMessage(const std::u16string& text)
{
    ShowMessageBox(ToQString(text));
}

void QtMainForm::ShowMessageBox(const QString& text)
{
    ::ShowMessageBox(text, this);
}

bool QtMainForm::AskToWrite(const std::u16string& text)
{
    return AskToWriteBox(ToQString(text));
}

bool QtMainForm::AskToWriteBox(const QString& text)
{
    return ::AskToWrite(text, this);
}

// Only Windows is asked to hold a log-off while an action runs: Linux desktops ask in ways
// of their own (session management over X, systemd inhibitors), and none is tried here.
void QtMainForm::ActionStarted() {}

// Keys typed during the action are dropped, not carried out now: an Enter held down
// (auto-repeat) would start the action again and again, and a Space or Tab would act on
// whatever has the focus by then. Clicks still wait and are taken.
void QtMainForm::ActionEnded()
{
    KeysTypedDuringActions.DropKeysQueuedSoFar();
}

void QtMainForm::ShowUnexpectedError(const std::u16string& text)
{
    ShowUncaught(ToQString(text));
}

// Paints, timers and the window manager's ping go on; the operator's clicks and keys wait in
// the queue until the action has ended, as they would if the thread were simply blocked (the
// keys are dropped then, see ActionEnded).
void QtMainForm::KeepAnswering()
{
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}
