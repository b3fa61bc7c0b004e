#pragma once

// The control contract (Controls.h) kept by the standard Win32 controls.

#include <windows.h>

#include <string>

#include "Controls.h"

// Texts cross to the W API unchanged: a wchar_t is a UTF-16 unit on Windows.
std::wstring ToWide(std::u16string_view text);
std::u16string FromWide(std::wstring_view text);
std::u16string WindowText(HWND window);

// An EDIT control. Its EM_LIMITTEXT limit holds for typing and pasting only, never for
// WM_SETTEXT, which is what the contract asks. WM_SETTEXT raises EN_CHANGE inside the call,
// so the change handler runs nested, as the contract wants.
class Win32EditBox : public EditBox {
public:
    explicit Win32EditBox(HWND edit) : Edit(edit) {}

    std::u16string Text() const override;
    void SetText(const std::u16string& text) override;
    int Caret() const override;
    void SetCaret(int position) override;

private:
    HWND Edit;
};

// A STATIC control that takes the size of its text in its own font.
class Win32Label : public Label {
public:
    explicit Win32Label(HWND label) : Static(label) {}

    std::u16string Caption() const override;
    void SetCaption(const std::u16string& caption) override;
    void SetVisible(bool visible) override;

    void FitToText();

private:
    HWND Static;
};

class Win32CheckBox : public CheckBox {
public:
    explicit Win32CheckBox(HWND box) : Button(box) {}

    bool Checked() const override;
    void SetChecked(bool checked) override;

private:
    HWND Button;
};

class Win32ProgressBar : public ProgressBar {
public:
    explicit Win32ProgressBar(HWND bar) : Bar(bar) {}

    int Maximum() const override;
    void SetMaximum(int maximum) override;
    void SetPosition(int position) override;
    void SetVisible(bool visible) override;

private:
    HWND Bar;
};
