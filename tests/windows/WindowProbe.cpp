// window-probe: looks at kasetron.exe's window from outside, as another Windows program
// would, and tells the Linux side of the Wine tests what it shows. It reads commands on stdin,
// one a line, and answers each with lines of tab-separated fields ending in a line "end", so
// that one probe serves a whole test without starting Wine again for every look.
//
//   snapshot           the window, each control of the layout table and any message box
//   wait-message       waits for a message box of the window, then as snapshot
//   close-message      presses OK in the message box and waits until it has gone
//   where-button TEXT  the screen place of the message box's button captioned TEXT
//   where NAME         the screen place of a control, or of the window (TMainWin)
//   exists             whether the window exists, at once
//   close              asks the window to close, as the taskbar does (SC_CLOSE)
//   settext NAME TEXT  sets a control's text (WM_SETTEXT), as a program may
//   post-click NAME    posts BM_CLICK to a button, as an automation tool or a screen reader may
//   clipboard TEXT     puts TEXT on the clipboard
//   resources FILE     what the program file carries: its version resource, icon and manifest
//   dpi-change DPI     tells the window it is now on a monitor of DPI, as Windows does when it
//                      is moved there: asks its size there (WM_GETDPISCALEDSIZE), then sends
//                      WM_DPICHANGED with the rectangle of that size at its place
//   watch              until the upgrade indicator has come and gone: every few hundred ms
//                      Windows' hung-window check, a WM_NULL that must be answered within
//                      2 s, and the indicator's position
//
// Lines: "window", "control" (one per row of the table), "message" (with the caption of its
// button that has the focus), "where", "exists",
// "watch", "resources", "error". Every field after the first is NAME=VALUE; texts are UTF-8.
//
// The probe waits up to 30 s for the window to appear. Everything but "where" and "exists"
// asks the window's thread, which answers when it next looks at its messages; "snapshot"
// asks for the window's caption before it reads anything else.

#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ControlIds.h"
#include "Layout.h"
#include "ProbeLines.h"

namespace {

constexpr auto FindTimeout = std::chrono::seconds(30);
constexpr auto WatchTimeout = std::chrono::seconds(90);
constexpr auto PollPeriod = std::chrono::milliseconds(20);
constexpr auto WatchPeriod = std::chrono::milliseconds(250);
constexpr UINT AnswerMs = 5000;
constexpr UINT LivenessMs = 2000;
constexpr int DesignDpi = 96;

// A message sent to the window's thread, answered when that thread looks at its messages.
std::optional<LRESULT> Ask(HWND window, UINT message, WPARAM wParam = 0, LPARAM lParam = 0, UINT timeoutMs = AnswerMs)
{
    DWORD_PTR result = 0;
    if (SendMessageTimeoutW(window, message, wParam, lParam, SMTO_NORMAL, timeoutMs, &result) == 0)
        return std::nullopt;
    return static_cast<LRESULT>(result);
}

std::string TextOf(HWND window)
{
    std::vector<wchar_t> text(1024);
    const std::optional<LRESULT> length = Ask(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
    if (!length)
        return "<no answer>";
    return Narrow(std::wstring(text.data(), static_cast<std::size_t>(*length)));
}

std::string ClassOf(HWND window)
{
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    return Narrow(name);
}

// "a,b,c" from the items, in order.
template <typename Items>
std::string Joined(const Items& items)
{
    std::ostringstream text;
    for (const auto& item : items)
        text << (text.tellp() > 0 ? "," : "") << item;
    return text.str();
}

std::string Colour(COLORREF colour)
{
    std::ostringstream text;
    text << int{GetRValue(colour)} << ',' << int{GetGValue(colour)} << ',' << int{GetBValue(colour)};
    return text.str();
}

std::string Rect(const RECT& rect)
{
    std::ostringstream text;
    text << rect.left << ',' << rect.top << ',' << rect.right - rect.left << ',' << rect.bottom - rect.top;
    return text.str();
}

bool Waited(const std::function<bool()>& done, std::chrono::steady_clock::duration timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(PollPeriod);
    }
    return true;
}

class Probe {
public:
    void Run(const std::string& command, const std::string& rest)
    {
        if (command == "snapshot")
            Snapshot();
        else if (command == "wait-message")
            WaitMessage();
        else if (command == "close-message")
            CloseMessage();
        else if (command == "where-button")
            WhereButton(rest);
        else if (command == "where")
            Where(rest);
        else if (command == "exists")
            std::cout << "exists" << Field("value", FindWindowW(MainWindowClass, nullptr) != nullptr) << '\n';
        else if (command == "close")
            Close();
        else if (command == "settext")
            SetText(rest);
        else if (command == "post-click")
            PostClick(rest);
        else if (command == "clipboard")
            Clipboard(rest);
        else if (command == "dpi-change")
            ChangeDpi(std::stoi(rest));
        else if (command == "watch")
            Watch();
        else if (command == "resources")
            Resources(Wide(rest));
        else
            Error("unknown command: " + command);
    }

private:
    static void Error(const std::string& what) { std::cout << "error" << Field("what", what) << '\n'; }

    bool FindMainWindow()
    {
        if (Main != nullptr && IsWindow(Main))
            return true;
        const bool found = Waited([this] {
            Main = FindWindowW(MainWindowClass, nullptr);
            return Main != nullptr && IsWindowVisible(Main);
        }, FindTimeout);
        if (!found)
            Error("no window of class TMainWin");
        return found;
    }

    HWND Control(const std::string& name) const { return ControlNamed(Main, name); }

    // A visible dialog (a message box) of the window's process.
    HWND MessageBoxOfWindow() const
    {
        DWORD windowProcess = 0;
        GetWindowThreadProcessId(Main, &windowProcess);
        struct Search {
            DWORD process;
            HWND found;
        } search{windowProcess, nullptr};
        EnumWindows([](HWND candidate, LPARAM data) -> BOOL {
            auto* search = reinterpret_cast<Search*>(data);
            DWORD process = 0;
            GetWindowThreadProcessId(candidate, &process);
            if (process != search->process || !IsWindowVisible(candidate) || ClassOf(candidate) != "#32770")
                return TRUE;
            search->found = candidate;
            return FALSE;
        }, reinterpret_cast<LPARAM>(&search));
        return search.found;
    }

    void Snapshot()
    {
        if (!FindMainWindow())
            return;
        PrintWindow();
        for (std::size_t row = 0; row < MainLayout.size(); ++row)
            PrintControl(row);
        if (HWND box = MessageBoxOfWindow())
            PrintMessage(box);
    }

    static RECT WorkArea()
    {
        RECT area{};
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
        return area;
    }

    static int ScreenDpi()
    {
        HDC screen = GetDC(nullptr);
        const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
        ReleaseDC(nullptr, screen);
        return dpi;
    }

    // A control of the window by its name in the table; "none" for no window, "other" for one
    // of no table.
    std::string NameOf(HWND control) const
    {
        if (control == nullptr)
            return "none";
        const std::optional<std::size_t> row = LayoutRow(GetDlgCtrlID(control));
        return row && GetParent(control) == Main ? std::string(MainLayout[*row].name) : "other";
    }

    // Who has the focus in the window's thread, by name in the table ("TMainWin" for the
    // window itself, "other" for anything else).
    std::string FocusName() const
    {
        GUITHREADINFO info{};
        info.cbSize = sizeof info;
        if (!GetGUIThreadInfo(GetWindowThreadProcessId(Main, nullptr), &info) || info.hwndFocus == nullptr)
            return "none";
        return info.hwndFocus == Main ? "TMainWin" : NameOf(info.hwndFocus);
    }

    void PrintWindow() const
    {
        RECT client{};
        GetClientRect(Main, &client);
        POINT origin{0, 0};
        ClientToScreen(Main, &origin);
        RECT frame{};
        GetWindowRect(Main, &frame);
        const LONG_PTR style = GetWindowLongPtrW(Main, GWL_STYLE);
        int children = 0;
        EnumChildWindows(Main, [](HWND, LPARAM count) -> BOOL {
            ++*reinterpret_cast<int*>(count);
            return TRUE;
        }, reinterpret_cast<LPARAM>(&children));
        std::cout << "window" << Field("caption", TextOf(Main)) << Field("client", Rect(client))
                  << Field("origin", std::to_string(origin.x) + "," + std::to_string(origin.y)) << Field("frame", Rect(frame))
                  << Field("workarea", Rect(WorkArea())) << Field("dpi", ScreenDpi())
                  << Field("sizable", (style & WS_THICKFRAME) != 0) << Field("maximizable", (style & WS_MAXIMIZEBOX) != 0)
                  << Field("buttonface", Colour(GetSysColor(COLOR_BTNFACE))) << Field("children", children)
                  << Field("focus", FocusName()) << '\n';
    }

    // The DPI the window was last told of (dpi-change), or else the screen's. (Wine's DPI of
    // another process's window is not the one that window works with.)
    int LayoutDpi() const { return ToldDpi != 0 ? ToldDpi : ScreenDpi(); }

    // The size a label's text takes in the window's font at its DPI, for the comparison with
    // the label's own size. (A font of another process cannot be read: this one is made alike.)
    SIZE TextSize(const std::wstring& text, int designPixels) const
    {
        HFONT font = CreateFontW(-MulDiv(designPixels, LayoutDpi(), DesignDpi), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                                 EASTEUROPE_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                                 DEFAULT_PITCH | FF_SWISS, L"MS Sans Serif");
        HDC screen = GetDC(nullptr);
        const HGDIOBJ previous = SelectObject(screen, font);
        SIZE size{};
        GetTextExtentPoint32W(screen, text.c_str(), static_cast<int>(text.size()), &size);
        TEXTMETRICW metrics{};
        GetTextMetricsW(screen, &metrics);
        size.cy = metrics.tmHeight;
        SelectObject(screen, previous);
        ReleaseDC(nullptr, screen);
        DeleteObject(font);
        return size;
    }

    void PrintControl(std::size_t row) const
    {
        const ControlLayout& layout = MainLayout[row];
        HWND control = GetDlgItem(Main, ControlId(row));
        std::cout << "control" << Field("name", std::string(layout.name));
        if (control == nullptr) {
            std::cout << Field("missing", 1) << '\n';
            return;
        }
        RECT screen{};
        GetWindowRect(control, &screen);
        RECT inClient = screen;
        MapWindowPoints(nullptr, Main, reinterpret_cast<POINT*>(&inClient), 2);
        const LONG_PTR style = GetWindowLongPtrW(control, GWL_STYLE);
        const std::string text = TextOf(control);
        std::cout << Field("class", ClassOf(control)) << Field("text", text) << Field("rect", Rect(inClient))
                  << Field("screen", Rect(screen)) << Field("visible", IsWindowVisible(control) != 0)
                  << Field("enabled", IsWindowEnabled(control) != 0) << Field("tabstop", (style & WS_TABSTOP) != 0)
                  << Field("parent", GetParent(control) == Main ? "TMainWin" : "other")
                  << Field("madeafter", NameOf(GetWindow(control, GW_HWNDPREV)));
        switch (layout.kind) {
        case ControlKind::EditBox: {
            const LRESULT selection = Ask(control, EM_GETSEL).value_or(-1);
            std::cout << Field("caret", LOWORD(selection)) << Field("selectionend", HIWORD(selection))
                      << Field("limit", Ask(control, EM_GETLIMITTEXT).value_or(-1));
            break;
        }
        case ControlKind::CheckBox:
            std::cout << Field("checked", Ask(control, BM_GETCHECK).value_or(-1) == BST_CHECKED);
            break;
        case ControlKind::ProgressBar:
            std::cout << Field("position", Ask(control, PBM_GETPOS).value_or(-1))
                      << Field("minimum", Ask(control, PBM_GETRANGE, TRUE).value_or(-1))
                      << Field("maximum", Ask(control, PBM_GETRANGE, FALSE).value_or(-1))
                      << Field("smooth", (style & PBS_SMOOTH) != 0);
            break;
        case ControlKind::Label: {
            const SIZE fit = TextSize(Wide(text), layout.fontPixels);
            std::cout << Field("textsize", std::to_string(fit.cx) + "," + std::to_string(fit.cy));
            break;
        }
        case ControlKind::Button:
        case ControlKind::GroupBox:
            break;
        }
        std::cout << '\n';
    }

    void PrintMessage(HWND box) const
    {
        std::string text;
        std::vector<std::string> buttons;
        bool icon = false;
        for (HWND child = GetWindow(box, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
            if (!IsWindowVisible(child))
                continue;
            const std::string kind = ClassOf(child);
            const LONG_PTR style = GetWindowLongPtrW(child, GWL_STYLE);
            if (kind == "Button")
                buttons.push_back(TextOf(child));
            else if (kind == "Static" && (style & SS_TYPEMASK) == SS_ICON)
                icon = icon || Ask(child, STM_GETICON).value_or(0) != 0;
            else if (kind == "Static")
                text += TextOf(child);
        }
        RECT frame{};
        GetWindowRect(box, &frame);
        const RECT area = WorkArea();
        const long offsetX = (frame.left + frame.right) / 2 - (area.left + area.right) / 2;
        const long offsetY = (frame.top + frame.bottom) / 2 - (area.top + area.bottom) / 2;
        GUITHREADINFO thread{};
        thread.cbSize = sizeof thread;
        GetGUIThreadInfo(GetWindowThreadProcessId(box, nullptr), &thread);
        const std::string focus = thread.hwndFocus != nullptr && IsChild(box, thread.hwndFocus) ? TextOf(thread.hwndFocus) : "none";
        std::cout << "message" << Field("title", TextOf(box)) << Field("text", text) << Field("buttons", Joined(buttons))
                  << Field("focus", focus)
                  << Field("icon", icon) << Field("owner", GetWindow(box, GW_OWNER) == Main)
                  << Field("offcentre", std::to_string(offsetX) + "," + std::to_string(offsetY))
                  << Field("frame", Rect(frame)) << '\n';
    }

    void WaitMessage()
    {
        if (!FindMainWindow())
            return;
        if (!Waited([this] { return MessageBoxOfWindow() != nullptr; }, FindTimeout))
            Error("no message box");
        Snapshot();
    }

    void CloseMessage()
    {
        if (!FindMainWindow())
            return;
        HWND box = MessageBoxOfWindow();
        if (box == nullptr)
            return Error("no message box to close");
        PostMessageW(box, WM_COMMAND, IDOK, 0);
        if (!Waited([box] { return !IsWindow(box); }, FindTimeout))
            Error("the message box stayed");
    }

    // The button is found by its caption, which the probe asks the box's thread for.
    void WhereButton(const std::string& caption)
    {
        if (!FindMainWindow())
            return;
        HWND box = MessageBoxOfWindow();
        if (box == nullptr)
            return Error("no message box");
        for (HWND child = GetWindow(box, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
            RECT screen{};
            if (IsWindowVisible(child) && ClassOf(child) == "Button" && TextOf(child) == caption &&
                GetWindowRect(child, &screen)) {
                std::cout << "where" << Field("screen", Rect(screen)) << '\n';
                return;
            }
        }
        Error("no button " + caption + " in the message box");
    }

    // Window manager calls only: no message to the window's thread.
    void Where(const std::string& name)
    {
        if (!FindMainWindow())
            return;
        HWND window = name == "TMainWin" ? Main : Control(name);
        RECT screen{};
        if (window == nullptr || !GetWindowRect(window, &screen))
            return Error("no control " + name);
        std::cout << "where" << Field("screen", Rect(screen)) << '\n';
    }

    void ChangeDpi(int dpi)
    {
        if (!FindMainWindow())
            return;
        RECT frame{};
        GetWindowRect(Main, &frame);
        SIZE size{MulDiv(frame.right - frame.left, dpi, LayoutDpi()), MulDiv(frame.bottom - frame.top, dpi, LayoutDpi())};
        Ask(Main, WM_GETDPISCALEDSIZE, static_cast<WPARAM>(dpi), reinterpret_cast<LPARAM>(&size));
        RECT suggested{frame.left, frame.top, frame.left + size.cx, frame.top + size.cy};
        if (!Ask(Main, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested)))
            Error("the window did not take WM_DPICHANGED");
        ToldDpi = dpi;
        std::cout << "suggested" << Field("frame", Rect(suggested)) << '\n';
    }

    void Close()
    {
        if (FindMainWindow())
            PostMessageW(Main, WM_SYSCOMMAND, SC_CLOSE, 0);
    }

    void SetText(const std::string& arguments)
    {
        if (!FindMainWindow())
            return;
        const std::size_t space = arguments.find(' ');
        const std::string name = arguments.substr(0, space);
        const std::wstring text = space == std::string::npos ? L"" : Wide(arguments.substr(space + 1));
        HWND control = Control(name);
        if (control == nullptr || !Ask(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str())))
            Error("cannot set the text of " + name);
    }

    void PostClick(const std::string& name)
    {
        if (!FindMainWindow())
            return;
        HWND button = Control(name);
        if (button == nullptr || !PostMessageW(button, BM_CLICK, 0, 0))
            Error("cannot post a click to " + name);
    }

    static void Clipboard(const std::string& utf8)
    {
        const std::wstring text = Wide(utf8);
        const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
        HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
        std::copy_n(text.c_str(), text.size() + 1, static_cast<wchar_t*>(GlobalLock(memory)));
        GlobalUnlock(memory);
        if (!OpenClipboard(nullptr)) {
            GlobalFree(memory);
            return Error("cannot open the clipboard");
        }
        EmptyClipboard();
        if (SetClipboardData(CF_UNICODETEXT, memory) == nullptr) {
            GlobalFree(memory);
            Error("cannot put the text on the clipboard");
        }
        CloseClipboard();
    }

    // What an impatient desktop sees of the window during an upgrade: Windows calls it hung
    // when it has not looked at its messages for 5 s, and offers to end it.
    void Watch()
    {
        if (!FindMainWindow())
            return;
        HWND bar = Control("UpgrProgrBar");
        HWND label = Control("UpgrLbl");
        int checks = 0, answered = 0, hung = 0, during = 0, labelShown = 0;
        std::vector<long long> positions;
        bool seen = false;
        const auto deadline = std::chrono::steady_clock::now() + WatchTimeout;
        while (IsWindow(Main) && std::chrono::steady_clock::now() < deadline) {
            const bool shown = IsWindowVisible(bar) != 0;
            const bool labelled = IsWindowVisible(label) != 0;
            if (seen && !shown)
                break;
            ++checks;
            hung += IsHungAppWindow(Main) ? 1 : 0;
            DWORD_PTR result = 0;
            answered += SendMessageTimeoutW(Main, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, LivenessMs, &result) != 0 ? 1 : 0;
            if (shown) {
                seen = true;
                ++during;
                labelShown += labelled ? 1 : 0;
                const long long position = Ask(bar, PBM_GETPOS, 0, 0, LivenessMs).value_or(-1);
                if (positions.empty() || positions.back() != position)
                    positions.push_back(position);
            }
            std::this_thread::sleep_for(WatchPeriod);
        }
        // The bar keeps its range when it is hidden.
        const long long maximum = Ask(bar, PBM_GETRANGE, FALSE, 0, LivenessMs).value_or(-1);
        std::cout << "watch" << Field("checks", checks) << Field("answered", answered) << Field("hung", hung)
                  << Field("during", during) << Field("labelshown", labelShown) << Field("positions", Joined(positions))
                  << Field("maximum", maximum) << Field("ended", seen && IsWindow(Main) && !IsWindowVisible(bar)) << '\n';
    }

    // The version resource's product name and version (in its first language) and the file
    // version of its fixed part; whether icon 1 and manifest 1 are there.
    static void Resources(const std::wstring& file)
    {
        std::vector<BYTE> version(GetFileVersionInfoSizeW(file.c_str(), nullptr));
        if (version.empty() || !GetFileVersionInfoW(file.c_str(), 0, static_cast<DWORD>(version.size()), version.data()))
            return Error("no version resource");
        const auto query = [&version](const std::wstring& what) -> std::pair<void*, UINT> {
            void* value = nullptr;
            UINT length = 0;
            if (!VerQueryValueW(version.data(), what.c_str(), &value, &length))
                return {nullptr, 0};
            return {value, length};
        };
        const auto [translation, translationBytes] = query(L"\\VarFileInfo\\Translation");
        const auto [fixed, fixedBytes] = query(L"\\");
        if (translationBytes < 2 * sizeof(WORD) || fixedBytes < sizeof(VS_FIXEDFILEINFO))
            return Error("an incomplete version resource");
        const WORD* language = static_cast<const WORD*>(translation);
        wchar_t block[32];
        swprintf(block, 32, L"\\StringFileInfo\\%04x%04x\\", language[0], language[1]);
        const auto text = [&](const wchar_t* name) {
            const auto [value, characters] = query(std::wstring(block) + name);
            return value == nullptr ? std::string("<none>") : Narrow(static_cast<const wchar_t*>(value));
        };
        const auto* numbers = static_cast<const VS_FIXEDFILEINFO*>(fixed);
        std::ostringstream fileVersion;
        fileVersion << HIWORD(numbers->dwFileVersionMS) << '.' << LOWORD(numbers->dwFileVersionMS) << '.'
                    << HIWORD(numbers->dwFileVersionLS) << '.' << LOWORD(numbers->dwFileVersionLS);
        HMODULE module = LoadLibraryExW(file.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        const bool icon = module != nullptr && FindResourceW(module, MAKEINTRESOURCEW(1), RT_GROUP_ICON) != nullptr;
        const bool manifest = module != nullptr && FindResourceW(module, MAKEINTRESOURCEW(1), RT_MANIFEST) != nullptr;
        if (module != nullptr)
            FreeLibrary(module);
        std::cout << "resources" << Field("product", text(L"ProductName")) << Field("productversion", text(L"ProductVersion"))
                  << Field("fileversion", fileVersion.str()) << Field("icon", icon) << Field("manifest", manifest) << '\n';
    }

    HWND Main = nullptr;
    int ToldDpi = 0;
};

}  // namespace

int main()
{
    // Coordinates as the screen has them, whatever its DPI: the window is DPI-aware too.
    SetProcessDPIAware();
    Probe probe;
    ServeCommands([&probe](const std::string& command, const std::string& rest) { probe.Run(command, rest); });
    return 0;
}
