// window-reader: makes kasetron's window in its own process, with the code kasetron.exe runs,
// and reads it as a screen reader does, through the accessible object of each control
// (AccessibleObjectFromWindow); a screen reader in another process gets the same objects. It
// answers commands on stdin as window-probe does:
//
//   read               one line "accessible" for each control of the accessibility table: the
//                      name, role, state (focusable, unavailable) and description its object gives
//   settext NAME TEXT  sets a control's text (WM_SETTEXT), as typing does, and its handler runs
//
// Lines: "accessible", "error". The window is never shown, so never activated: it does not look
// for a lock.

#include <windows.h>

#include <commctrl.h>
#include <oleacc.h>

#include <iostream>
#include <optional>
#include <string>

#include "Layout.h"
#include "ProbeLines.h"
#include "Win32MainForm.h"

namespace {

void Error(const std::string& what)
{
    std::cout << "error" << Field("what", what) << '\n';
}

// The text, freed; empty for none.
std::string Taken(BSTR text)
{
    if (text == nullptr)
        return "";
    const std::string narrow = Narrow(std::wstring(text, SysStringLen(text)));
    SysFreeString(text);
    return narrow;
}

long long Number(const VARIANT& value)
{
    return value.vt == VT_I4 ? value.lVal : -1;
}

void Read(HWND window, const ControlAccessibility& entry)
{
    IAccessible* object = nullptr;
    const HRESULT found = AccessibleObjectFromWindow(ControlNamed(window, entry.control), OBJID_CLIENT,
                                                     __uuidof(IAccessible), reinterpret_cast<void**>(&object));
    if (FAILED(found)) {
        Error(std::string(entry.control) + " has no accessible object: error " + std::to_string(found));
        return;
    }
    VARIANT self{};
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    BSTR name = nullptr;
    BSTR description = nullptr;
    VARIANT role{};
    VARIANT state{};
    object->get_accName(self, &name);
    object->get_accDescription(self, &description);
    object->get_accRole(self, &role);
    object->get_accState(self, &state);
    object->Release();
    const long long flags = Number(state);
    std::cout << "accessible" << Field("control", std::string(entry.control)) << Field("name", Taken(name))
              << Field("role", Number(role)) << Field("focusable", (flags & STATE_SYSTEM_FOCUSABLE) != 0)
              << Field("unavailable", (flags & STATE_SYSTEM_UNAVAILABLE) != 0)
              << Field("description", Taken(description)) << '\n';
}

void SetText(HWND window, const std::string& arguments)
{
    const std::size_t space = arguments.find(' ');
    const std::string name = arguments.substr(0, space);
    const std::wstring text = space == std::string::npos ? L"" : Wide(arguments.substr(space + 1));
    HWND control = ControlNamed(window, name);
    if (control == nullptr || !SetWindowTextW(control, text.c_str()))
        Error("cannot set the text of " + name);
}

}  // namespace

int main()
{
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const INITCOMMONCONTROLSEX classes{sizeof(INITCOMMONCONTROLSEX), ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&classes);
    const std::optional<MonitorDpi> monitorDpi = MonitorDpi::Load();
    if (!monitorDpi) {
        Error("no per-monitor DPI functions");
        return 1;
    }
    Win32MainForm form(GetModuleHandleW(nullptr), *monitorDpi);
    ServeCommands([&form](const std::string& command, const std::string& rest) {
        if (command == "read") {
            for (const ControlAccessibility& entry : AccessibleControls)
                Read(form.Handle(), entry);
        } else if (command == "settext") {
            SetText(form.Handle(), rest);
        } else {
            Error("unknown command: " + command);
        }
    });
    return 0;
}
