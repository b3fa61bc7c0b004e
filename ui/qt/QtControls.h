#pragma once

// The control contract (Controls.h) kept by Qt's widgets.

#include <functional>

#include <QString>

#include "Controls.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QWidget;

QString ToQString(const std::u16string& text);

// QLineEdit cuts any text, the program's own too, to its maximum length; the contract's limit
// is for typing only. The box's limit is lifted while the program sets a longer text and put
// back as soon as the text fits it again.
class QtEditBox : public EditBox {
public:
    QtEditBox(QLineEdit* edit, int typingLimit, std::function<void()> onChange);

    std::u16string Text() const override;
    void SetText(const std::u16string& text) override;
    int Caret() const override;
    void SetCaret(int position) override;

private:
    void FitLimitToText();

    QLineEdit* Edit;
    int TypingLimit;
};

// A read-out's caption is also the accessible description of the field it describes (when it
// describes one), so that a screen reader reads "= 3,0 sek" with the field's value.
class QtLabel : public Label {
public:
    explicit QtLabel(QLabel* label, QWidget* described = nullptr) : Widget(label), Described(described) {}

    std::u16string Caption() const override;
    void SetCaption(const std::u16string& caption) override;
    void SetVisible(bool visible) override;

private:
    QLabel* Widget;
    QWidget* Described;
};

class QtCheckBox : public CheckBox {
public:
    explicit QtCheckBox(QCheckBox* box) : Box(box) {}

    bool Checked() const override;
    void SetChecked(bool checked) override;

private:
    QCheckBox* Box;
};

class QtProgressBar : public ProgressBar {
public:
    explicit QtProgressBar(QProgressBar* bar) : Bar(bar) {}

    int Maximum() const override;
    void SetMaximum(int maximum) override;
    void SetPosition(int position) override;
    void SetVisible(bool visible) override;

private:
    QProgressBar* Bar;
};
