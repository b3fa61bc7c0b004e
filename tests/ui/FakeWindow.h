#pragma once

// The window's behaviour on a fake control set that keeps the control contract the way the
// stricter toolkit does: an edit box raises its change event for any text set, even the
// same one, and puts the caret at 0 (as Win32 does); typing limits apply to typing and
// pasting only. Everything the behaviour does to the controls is recorded.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Controls.h"
#include "WMain.h"

class FakeEditBox : public EditBox {
public:
    FakeEditBox(int typingLimit = 0) : TypingLimit(typingLimit) {}

    std::u16string Text() const override { return Content; }
    void SetText(const std::u16string& text) override;
    int Caret() const override { return SelectionStart; }
    void SetCaret(int position) override;

    // The operator: keys one by one at the caret, or one paste, each within the limit.
    void Type(std::u16string_view keys);
    void Paste(std::u16string_view text);
    void Select(int start, int length);
    void PutCaret(int position) { Select(position, 0); }

    std::function<void()> OnChange;
    int TypingLimit;
    std::u16string Content;
    int SelectionStart = 0;
    int SelectionLength = 0;
    int Changes = 0;
    std::vector<int> CaretsSet;

private:
    void Insert(std::u16string_view text);
};

class FakeLabel : public Label {
public:
    std::u16string Caption() const override { return Text; }
    void SetCaption(const std::u16string& caption) override { Text = caption; }
    void SetVisible(bool visible) override { Visible = visible; }

    std::u16string Text;
    bool Visible = true;
};

class FakeCheckBox : public CheckBox {
public:
    bool Checked() const override { return Ticked; }
    void SetChecked(bool checked) override { Ticked = checked; }

    bool Ticked = false;
};

// Each position a visible bar was painted at, with whatever the test counts at that moment
// (the frames a lock had received, say).
class FakeProgressBar : public ProgressBar {
public:
    struct Paint {
        int position;
        int maximum;
        std::size_t counted;
    };

    int Maximum() const override { return Top; }
    void SetMaximum(int maximum) override { Top = maximum; }
    void SetPosition(int position) override;
    void SetVisible(bool visible) override { Visible = visible; }

    int Top = 100;
    int Position = 0;
    bool Visible = false;
    std::vector<Paint> Paints;
    std::function<std::size_t()> Count = [] { return std::size_t{0}; };
};

class FakeForm : public Form {
public:
    void RepaintAll() override { ++FullRepaints; }
    void PaintPending() override { ++PendingPaints; }
    void ShowMessage(const std::u16string& text) override;
    // Recorded; the answer is OnQuestion's, or "Anuluj", the button with the focus.
    bool AskToWrite(const std::u16string& text) override;
    void KeepAnswering() override;
    void ActionStarted() override { ++ActionsStarted; }
    void ActionEnded() override { ++ActionsEnded; }
    void ShowUnexpectedError(const std::u16string& text) override { Errors.push_back(text); }
    void Close() override { ClosedAfterActions.push_back(ActionsEnded); }

    std::vector<std::u16string> Messages;
    std::function<void(const std::u16string&)> OnMessage;
    std::vector<std::u16string> Questions;
    std::function<bool(const std::u16string&)> OnQuestion;
    int FullRepaints = 0;
    int PendingPaints = 0;
    int Answered = 0;
    std::function<void()> OnKeepAnswering;
    int ActionsStarted = 0;
    int ActionsEnded = 0;
    std::vector<std::u16string> Errors;
    // At each close, how many actions had ended then.
    std::vector<int> ClosedAfterActions;
};

// Every control of the window, the behaviour over them, and the edit boxes' change events
// passed to its handlers as a front end passes them, through TMainWin::Dispatch.
class FakeWindow {
public:
    explicit FakeWindow(std::span<const std::uint8_t> image = BuiltInImage());

    FakeForm Window;
    FakeLabel DevLbl, T1Lbl, T2Lbl, T3Lbl, UpgrLbl;
    FakeEditBox T1Edit{3}, T2Edit{3}, T3Edit{3}, NEdit{1}, K1Edit{37}, K2Edit{37};
    FakeCheckBox CBx1, CBx2;
    FakeProgressBar WrProgrBar, RdProgrBar, UpgrProgrBar;
    TMainWin Main;
};

// The messages the window showed, as UTF-8.
std::vector<std::string> MessagesOf(const FakeWindow& window);
// The operator selects the whole field and types `text` over it.
void TypeInto(FakeEditBox& edit, std::u16string_view text);
// True when COM<port> can be opened, that is no one holds it.
bool PortIsFree(int port);
