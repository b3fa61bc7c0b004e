/*
 * Stands in for the window's controls so that tests can play the operator and read back what the
 * behaviour did. Typing and pasting go through Insert, which applies the limit, while SetText
 * bypasses it; both end in OnChange, which FakeWindow routes to Main's handlers. These run
 * synchronously, inside the call that changed the text.
 */
#include "FakeWindow.h"

#include <algorithm>

#include "P40Bank.h"
#include "Utf16.h"

void FakeEditBox::SetText(const std::u16string& text)
{
    Content = text;
    SelectionStart = 0;
    SelectionLength = 0;
    ++Changes;
    if (OnChange)
        OnChange();
}

void FakeEditBox::SetCaret(int position)
{
    // The position is recorded as asked for, before clamping, so CaretsSet may hold values outside
    // the text.
    CaretsSet.push_back(position);
    SelectionStart = std::clamp(position, 0, static_cast<int>(Content.size()));
    SelectionLength = 0;
}

void FakeEditBox::Select(int start, int length)
{
    SelectionStart = start;
    SelectionLength = length;
}

// What fits the limit goes in place of the selection; the caret ends after it.
void FakeEditBox::Insert(std::u16string_view text)
{
    const std::size_t kept = Content.size() - static_cast<std::size_t>(SelectionLength);
    // A limit of 0 means unlimited. With limit 3 and one of three characters selected, kept is 2
    // and room 1, so pasting "45" inserts "4". The floor of 0 covers text that SetText made longer
    // than the limit.
    const std::size_t room = TypingLimit > 0 ? std::max<int>(TypingLimit - static_cast<int>(kept), 0) : text.size();
    const std::u16string_view inserted = text.substr(0, std::min(room, text.size()));
    // When nothing fits, the selection stays and no change event is raised.
    if (inserted.empty())
        return;
    Content.replace(static_cast<std::size_t>(SelectionStart), static_cast<std::size_t>(SelectionLength), inserted);
    SelectionStart += static_cast<int>(inserted.size());
    SelectionLength = 0;
    ++Changes;
    if (OnChange)
        OnChange();
}

void FakeEditBox::Type(std::u16string_view keys)
{
    // A handler may rewrite the text between keys; the next key lands wherever that left the
    // caret.
    for (char16_t key : keys)
        Insert(std::u16string_view(&key, 1));
}

void FakeEditBox::Paste(std::u16string_view text)
{
    Insert(text);
}

void FakeProgressBar::SetPosition(int position)
{
    Position = position;
    if (Visible)
        Paints.push_back({position, Top, Count()});
}

void FakeForm::ShowMessage(const std::u16string& text)
{
    Messages.push_back(text);
    if (OnMessage)
        OnMessage(text);
}

bool FakeForm::AskToWrite(const std::u16string& text)
{
    Questions.push_back(text);
    return OnQuestion ? OnQuestion(text) : false;
}

void FakeForm::KeepAnswering()
{
    ++Answered;
    if (OnKeepAnswering)
        OnKeepAnswering();
}

FakeWindow::FakeWindow(std::span<const std::uint8_t> image)
    : Main({Window, DevLbl, T1Lbl, T2Lbl, T3Lbl, UpgrLbl, T1Edit, T2Edit, T3Edit, NEdit, K1Edit, K2Edit, CBx1, CBx2,
            WrProgrBar, RdProgrBar, UpgrProgrBar},
           image)
{
    // Hooked up after Main is built, and bound to this object's address.
    T1Edit.OnChange = [this] { Main.Dispatch(&TMainWin::T1EditChange); };
    T2Edit.OnChange = [this] { Main.Dispatch(&TMainWin::T2EditChange); };
    T3Edit.OnChange = [this] { Main.Dispatch(&TMainWin::T3EditChange); };
    NEdit.OnChange = [this] { Main.Dispatch(&TMainWin::NEditChange); };
}

std::vector<std::string> MessagesOf(const FakeWindow& window)
{
    std::vector<std::string> messages;
    for (const std::u16string& message : window.Window.Messages)
        messages.push_back(Utf8(message));
    return messages;
}

void TypeInto(FakeEditBox& edit, std::u16string_view text)
{
    // The first key replaces the selection; empty `text` leaves the old content.
    edit.Select(0, static_cast<int>(edit.Content.size()));
    edit.Type(text);
}

bool PortIsFree(int port)
{
    RS232 probe;
    return probe.OpenPort(port, LockBaud, LockLineOptions, LockFlowOptions, LockQueueBytes, LockQueueBytes);
}
