#pragma once

// The DPI of the monitor a window is on, and the frame that a client area takes at a DPI:
// functions of Windows 10 1607 and later, looked up when the program starts, so that an older
// Windows gets a message from the program instead of a missing entry point from the loader.

#include <windows.h>

#include <optional>

class MonitorDpi {
public:
    // Nothing on a Windows that lacks any of them.
    static std::optional<MonitorDpi> Load();

    int OfWindow(HWND window) const;
    // The window's outer size for a client area of `client` at `dpi`: the frame and caption
    // as the system draws them there.
    SIZE WindowSize(SIZE client, DWORD style, int dpi) const;

private:
    using DpiForWindowFunction = UINT(WINAPI*)(HWND);
    using AdjustForDpiFunction = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);

    MonitorDpi(DpiForWindowFunction dpiForWindow, AdjustForDpiFunction adjustForDpi)
        : DpiForWindow(dpiForWindow), AdjustForDpi(adjustForDpi)
    {
    }

    DpiForWindowFunction DpiForWindow;
    AdjustForDpiFunction AdjustForDpi;
};
