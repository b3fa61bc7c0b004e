#include "QtControls.h"

#include <algorithm>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>

QString ToQString(const std::u16string& text)
{
    return QString::fromStdU16String(text);
}

QtEditBox::QtEditBox(QLineEdit* edit, int typingLimit, std::function<void()> onChange)
    : Edit(edit)
    , TypingLimit(typingLimit)
{
    // The limit is fitted before the handler runs, so the handler sees the box as the
    // operator does.
    QObject::connect(edit, &QLineEdit::textChanged, edit, [this, onChange = std::move(onChange)] {
        FitLimitToText();
        onChange();
    });
}

std::u16string QtEditBox::Text() const
{
    return Edit->text().toStdU16String();
}

void QtEditBox::SetText(const std::u16string& text)
{
    const QString whole = ToQString(text);
    if (whole.size() > Edit->maxLength())
        Edit->setMaxLength(static_cast<int>(whole.size()));
    Edit->setText(whole);
    FitLimitToText();
}

int QtEditBox::Caret() const
{
    return Edit->hasSelectedText() ? Edit->selectionStart() : Edit->cursorPosition();
}

void QtEditBox::SetCaret(int position)
{
    Edit->setCursorPosition(position);
}

// Never below the text's own length: lowering the limit under it would cut the text. Qt puts
// the caret at the end whenever the limit is set, so it is set only when it changes.
void QtEditBox::FitLimitToText()
{
    const int limit = std::max(TypingLimit, static_cast<int>(Edit->text().size()));
    if (Edit->maxLength() != limit)
        Edit->setMaxLength(limit);
}

std::u16string QtLabel::Caption() const
{
    return Widget->text().toStdU16String();
}

void QtLabel::SetCaption(const std::u16string& caption)
{
    Widget->setText(ToQString(caption));
    Widget->adjustSize();
    if (Described != nullptr)
        Described->setAccessibleDescription(Widget->text());
}

void QtLabel::SetVisible(bool visible)
{
    Widget->setVisible(visible);
}

bool QtCheckBox::Checked() const
{
    return Box->isChecked();
}

void QtCheckBox::SetChecked(bool checked)
{
    Box->setChecked(checked);
}

int QtProgressBar::Maximum() const
{
    return Bar->maximum();
}

void QtProgressBar::SetMaximum(int maximum)
{
    Bar->setMaximum(maximum);
}

void QtProgressBar::SetPosition(int position)
{
    Bar->setValue(position);
    Bar->repaint();
}

void QtProgressBar::SetVisible(bool visible)
{
    Bar->setVisible(visible);
}
