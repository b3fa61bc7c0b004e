#include <windows.h>

#include <commctrl.h>

#include "ProcessExit.h"
#include "Win32MainForm.h"

namespace {

// IsDialogMessage gives the window a dialog's keys: Tab and Shift+Tab walk the tab stops.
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
    try {
        Win32MainForm window(instance);
        ShowWindow(window.Handle(), showCommand);
        RunMessageLoop(window.Handle());
    } catch (...) {
        ShowCurrentException(nullptr);
    }
    return 0;
}
