#pragma once

// What the window's behaviour relies on from a toolkit: a few operations on an edit box, a
// label, a check box, a progress bar and the form. Each front end (ui/qt, ui/win32) keeps
// this contract for its native controls; the behaviour in TMainWin is written against it
// once. Texts are UTF-16: both toolkits count a caret in UTF-16 units.

#include <string>

class EditBox {
public:
    virtual ~EditBox() = default;
    virtual std::u16string Text() const = 0;
    // The whole text, whatever the box's limit: that limit is for the operator's typing.
    // When the text differs, the box's change handler runs before this returns (nested, if
    // a handler is running already).
    virtual void SetText(const std::u16string& text) = 0;
    // The start of the selection, or the caret when nothing is selected, in UTF-16 units.
    virtual int Caret() const = 0;
    // Puts the caret at `position` with nothing selected.
    virtual void SetCaret(int position) = 0;
};

class Label {
public:
    virtual ~Label() = default;
    virtual std::u16string Caption() const = 0;
    // The label keeps its left edge and takes the size of its text.
    virtual void SetCaption(const std::u16string& caption) = 0;
    virtual void SetVisible(bool visible) = 0;
};

class CheckBox {
public:
    virtual ~CheckBox() = default;
    virtual bool Checked() const = 0;
    virtual void SetChecked(bool checked) = 0;
};

class ProgressBar {
public:
    virtual ~ProgressBar() = default;
    virtual int Maximum() const = 0;
    virtual void SetMaximum(int maximum) = 0;
    // Painted before this returns, also while the thread takes no messages.
    virtual void SetPosition(int position) = 0;
    virtual void SetVisible(bool visible) = 0;
};

class Form {
public:
    virtual ~Form() = default;
    // Invalidates the whole window and paints it before returning.
    virtual void RepaintAll() = 0;
    // Paints what is pending before returning, invalidating nothing more.
    virtual void PaintPending() = 0;
    // A modal box with the text and an OK button, no icon, titled "Kasetron", centred on the
    // screen; returns when the operator has closed it.
    virtual void ShowMessage(const std::u16string& text) = 0;
    // A modal question titled "Kasetron" with the text and two buttons, "Zapisz" and "Anuluj",
    // centred on the screen. "Anuluj" has the focus, so that Enter, like Esc, cancels; true
    // only when the operator chose "Zapisz".
    virtual bool AskToWrite(const std::u16string& text) = 0;
    // Called often while an action blocks the window's thread: the window goes on answering
    // the system (paints, the desktop's liveness ping, Windows' hung-window check) and takes
    // no operator input until the action ends. It never runs a TMainWin action: a click or an
    // activation that comes through it (posted by another program, say) reaches
    // TMainWin::Dispatch, which ignores it while the action runs.
    virtual void KeepAnswering() = 0;
    // An action starts, and it has ended: meanwhile the window holds a lock's port, and the
    // front end asks the system not to end the session under it.
    virtual void ActionStarted() = 0;
    virtual void ActionEnded() = 0;
    // An exception that no handler expected, shown as the platform shows an uncaught one.
    virtual void ShowUnexpectedError(const std::u16string& text) = 0;
    // Closes the window: a close asked for during an action, once the action has ended.
    virtual void Close() = 0;
};
