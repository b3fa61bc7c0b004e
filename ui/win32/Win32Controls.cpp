#include "Win32Controls.h"

#include <commctrl.h>

#include <vector>

std::wstring ToWide(std::u16string_view text)
{
    return std::wstring(text.begin(), text.end());
}

std::u16string FromWide(std::wstring_view text)
{
    return std::u16string(text.begin(), text.end());
}

std::u16string WindowText(HWND window)
{
    std::vector<wchar_t> text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1);
    const int length = GetWindowTextW(window, text.data(), static_cast<int>(text.size()));
    return FromWide(std::wstring_view(text.data(), static_cast<std::size_t>(length)));
}

std::u16string Win32EditBox::Text() const
{
    return WindowText(Edit);
}

void Win32EditBox::SetText(const std::u16string& text)
{
    SetWindowTextW(Edit, ToWide(text).c_str());
}

int Win32EditBox::Caret() const
{
    DWORD start = 0;
    SendMessageW(Edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), 0);
    return static_cast<int>(start);
}

void Win32EditBox::SetCaret(int position)
{
    SendMessageW(Edit, EM_SETSEL, static_cast<WPARAM>(position), position);
}

std::u16string Win32Label::Caption() const
{
    return WindowText(Static);
}

void Win32Label::SetCaption(const std::u16string& caption)
{
    SetWindowTextW(Static, ToWide(caption).c_str());
    FitToText();
    // A screen reader reads a label's text as its name, and says the new one.
    NotifyWinEvent(EVENT_OBJECT_NAMECHANGE, Static, OBJID_CLIENT, CHILDID_SELF);
}

void Win32Label::SetVisible(bool visible)
{
    ShowWindow(Static, visible ? SW_SHOW : SW_HIDE);
}

// As wide as the text and as high as a line of the label's font; the left edge stays. The
// label is drawn anew in its new size: a static draws a new text at once, in its old size,
// and keeping those bits would keep the text cut there.
void Win32Label::FitToText()
{
    const std::wstring text = ToWide(Caption());
    HDC context = GetDC(Static);
    const HGDIOBJ previous = SelectObject(context, reinterpret_cast<HFONT>(SendMessageW(Static, WM_GETFONT, 0, 0)));
    SIZE extent{};
    GetTextExtentPoint32W(context, text.c_str(), static_cast<int>(text.size()), &extent);
    TEXTMETRICW metrics{};
    GetTextMetricsW(context, &metrics);
    SelectObject(context, previous);
    ReleaseDC(Static, context);
    SetWindowPos(Static, nullptr, 0, 0, extent.cx, metrics.tmHeight, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOCOPYBITS);
}

bool Win32CheckBox::Checked() const
{
    return SendMessageW(Button, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void Win32CheckBox::SetChecked(bool checked)
{
    SendMessageW(Button, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

int Win32ProgressBar::Maximum() const
{
    return static_cast<int>(SendMessageW(Bar, PBM_GETRANGE, FALSE, 0));
}

void Win32ProgressBar::SetMaximum(int maximum)
{
    SendMessageW(Bar, PBM_SETRANGE32, 0, maximum);
}

// A themed bar glides up to a higher position over the next few hundred milliseconds, on
// timers that a busy thread never runs; a lower position it draws at once. So the bar is sent
// one step past the position and back, and painted before this returns.
void Win32ProgressBar::SetPosition(int position)
{
    const int maximum = Maximum();
    if (position >= maximum)
        SetMaximum(position + 1);
    SendMessageW(Bar, PBM_SETPOS, static_cast<WPARAM>(position + 1), 0);
    SendMessageW(Bar, PBM_SETPOS, static_cast<WPARAM>(position), 0);
    if (position >= maximum)
        SetMaximum(maximum);
    UpdateWindow(Bar);
    NotifyWinEvent(EVENT_OBJECT_VALUECHANGE, Bar, OBJID_CLIENT, CHILDID_SELF);
}

void Win32ProgressBar::SetVisible(bool visible)
{
    ShowWindow(Bar, visible ? SW_SHOW : SW_HIDE);
}
