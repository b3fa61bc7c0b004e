#include <windows.h>

#include <commctrl.h>

#include "ProcessExit.h"
#include "Win32MainForm.h"
#include "WindowTexts.h"

namespace {

// IsDialogMessage gives the window a dialog's keys: Tab and Shift+Tab walk the tab stops, Enter
// comes as the command IDOK (Win32MainForm::PressFocusedButton).
void RunMessageLoop(HWND window)
{
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (IsDialogMessageW(window, &message))
            continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showCommand)
{
    RunCleanupsOnEveryExit();
    // The progress bar class, drawn smooth, comes from the common controls.
    const INITCOMMONCONTROLSEX classes{sizeof(INITCOMMONCONTROLSEX), ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&classes);
    // A screen reader in another process reaches the edit boxes' own accessible objects
    // (Win32Accessibility.h) through COM, in the apartment of the window's thread.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const std::optional<MonitorDpi> monitorDpi = MonitorDpi::Load();
    if (!monitorDpi) {
        ShowMessageBox(nullptr, WindowsTooOldText);
        return 1;
    }
    try {
        Win32MainForm window(instance, *monitorDpi);
        ShowWindow(window.Handle(), showCommand);
        RunMessageLoop(window.Handle());
    } catch (...) {
        ShowCurrentException(nullptr);
    }
    return 0;
}
