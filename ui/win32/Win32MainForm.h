#pragma once

// The window on Win32: the standard controls built from the layout table at the DPI of the
// window's monitor, each kept to the control contract, their notifications passed to
// TMainWin's handlers. Nothing of the window's behaviour is here.

#include <windows.h>

#include <deque>
#include <map>
#include <memory>
#include <string_view>

#include "Bindings.h"
#include "Win32Controls.h"
#include "Win32Dpi.h"
#include "WMain.h"

class Win32MainForm : public Form, private ControlSet {
public:
    Win32MainForm(HINSTANCE instance, const MonitorDpi& monitorDpi);
    ~Win32MainForm() override;
    Win32MainForm(const Win32MainForm&) = delete;
    Win32MainForm& operator=(const Win32MainForm&) = delete;

    HWND Handle() const { return Window; }

    void RepaintAll() override;
    void PaintPending() override;
    void ShowMessage(const std::u16string& text) override;
    bool AskToWrite(const std::u16string& text) override;
    void KeepAnswering() override;
    void ActionStarted() override;
    void ActionEnded() override;
    void ShowUnexpectedError(const std::u16string& text) override;
    void Close() override;

private:
    struct FontDeleter {
        void operator()(HFONT font) const { DeleteObject(font); }
    };
    using FontHandle = std::unique_ptr<std::remove_pointer_t<HFONT>, FontDeleter>;

    static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam);

    void CreateMainWindow(HINSTANCE instance);
    void CreateControls(HINSTANCE instance);
    void CreateControl(HINSTANCE instance, std::size_t row);
    void PlaceControl(std::size_t row);
    void ChangeDpi(int dpi, const RECT& suggested);
    SIZE WindowSize(int dpi) const;
    HFONT FontOf(int designPixels);
    HWND Control(std::string_view name) const;
    int Scaled(int designPixels) const;

    Label& LabelNamed(std::string_view name) override;
    EditBox& EditBoxNamed(std::string_view name) override;
    CheckBox& CheckBoxNamed(std::string_view name) override;
    ProgressBar& ProgressBarNamed(std::string_view name) override;

    void Command(int controlId, int notification);
    void PressFocusedButton();
    void Activate(WPARAM state);
    void RestoreFocus();

    MonitorDpi Monitor;
    int Dpi = 0;
    // By design-time height, at Dpi; they outlive the controls that use them.
    std::map<int, FontHandle> Fonts;
    HWND Window = nullptr;
    std::deque<Win32EditBox> EditBoxes;
    std::deque<Win32Label> Labels;
    std::deque<Win32CheckBox> CheckBoxes;
    std::deque<Win32ProgressBar> ProgressBars;
    // By control ID.
    std::map<int, Handler> ClickHandlers;
    std::map<int, Handler> ChangeHandlers;
    HWND LastFocus = nullptr;
    // The behaviour, made once the controls exist.
    std::unique_ptr<TMainWin> Main;
};

// A message box over `owner` with the text, titled "Kasetron", OK only.
void ShowMessageBox(HWND owner, std::u16string_view text);
// The question before a write over `owner`: the text, titled "Kasetron", with the buttons
// "Zapisz" and "Anuluj", which has the focus; true only when the operator pressed "Zapisz".
bool AskToWriteBox(HWND owner, std::u16string_view text);
// Shows the exception being handled so; call only inside a catch block.
void ShowCurrentException(HWND owner);
