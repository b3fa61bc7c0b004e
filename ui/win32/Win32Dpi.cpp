/*
 * Looks up two user32 functions by name and calls them through stored pointers; a MonitorDpi comes
 * out of Load only when both were found.
 */
#include "Win32Dpi.h"

namespace {

template <typename Function>
Function Exported(HMODULE module, const char* name)
{
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

std::optional<MonitorDpi> MonitorDpi::Load()
{
    HMODULE user = GetModuleHandleW(L"user32.dll");
    const auto dpiForWindow = Exported<DpiForWindowFunction>(user, "GetDpiForWindow");
    const auto adjustForDpi = Exported<AdjustForDpiFunction>(user, "AdjustWindowRectExForDpi");
    if (dpiForWindow == nullptr || adjustForDpi == nullptr)
        return std::nullopt;
    return MonitorDpi(dpiForWindow, adjustForDpi);
}

int MonitorDpi::OfWindow(HWND window) const
{
    return static_cast<int>(DpiForWindow(window));
}

SIZE MonitorDpi::WindowSize(SIZE client, DWORD style, int dpi) const
{
    // The frame grows outwards from the client area, so left and top turn negative: with 8 pixels
    // on either side, 0..300 becomes -8..308, a width of 316.
    RECT frame{0, 0, client.cx, client.cy};
    AdjustForDpi(&frame, style, FALSE, 0, static_cast<UINT>(dpi));
    return {frame.right - frame.left, frame.bottom - frame.top};
}
