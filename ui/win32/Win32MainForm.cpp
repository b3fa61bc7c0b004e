#include "Win32MainForm.h"

#include <commctrl.h>

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "ControlIds.h"
#include "ExceptionText.h"
#include "Layout.h"
#include "Win32Accessibility.h"
#include "WindowTexts.h"

namespace {

constexpr int DesignDpi = 96;
constexpr char CannotCreateWindow[] = "Nie można utworzyć okna programu.";
constexpr wchar_t FontFace[] = L"MS Sans Serif";
constexpr int IconResource = 1;
// Posted at every activation. The first one comes inside ShowWindow, before the window is
// whole; from the message loop the handler can draw it before the search blocks it.
constexpr UINT ActivatedMessage = WM_APP;
// A fixed frame with a caption, a system menu and a minimise box: the size is the layout's.
constexpr DWORD MainWindowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
// The question's "Zapisz": the ID of no standard button, so that only a press of it writes.
constexpr int WriteButtonId = 100;
// What Windows shows beside the window when a log-off or shutdown waits for an action.
constexpr std::u16string_view ShutdownBlockReason = u"Trwa upgrade Zamka…";

struct NativeClass {
    const wchar_t* name;
    DWORD style;
    DWORD extendedStyle;
};

NativeClass NativeClassOf(ControlKind kind)
{
    switch (kind) {
    case ControlKind::Label:
        return {L"STATIC", SS_LEFT | SS_NOPREFIX, 0};
    case ControlKind::EditBox:
        return {L"EDIT", ES_LEFT | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE};
    case ControlKind::CheckBox:
        return {L"BUTTON", BS_AUTOCHECKBOX, 0};
    case ControlKind::Button:
        return {L"BUTTON", BS_PUSHBUTTON, 0};
    case ControlKind::GroupBox:
        return {L"BUTTON", BS_GROUPBOX, 0};
    case ControlKind::ProgressBar:
        return {PROGRESS_CLASSW, PBS_SMOOTH, 0};
    }
    throw std::logic_error("a control kind without a Win32 class");
}

std::size_t RowOf(const ControlLayout& layout)
{
    return static_cast<std::size_t>(&layout - MainLayout.data());
}

// The label that names a control, or nothing where its own caption does.
const ControlLayout* NameLabelOf(const ControlLayout& control)
{
    const ControlAccessibility* entry = AccessibilityOf(control.name);
    return entry != nullptr && !entry->nameLabel.empty() ? &LayoutOf(entry->nameLabel) : nullptr;
}

// The tab stops first, in the order the Tab key walks them (the dialog manager walks the
// controls in the order they were made), each right after the label that names it: a screen
// reader names an edit box by the static text made just before it. Then every other control.
// The group boxes come last: only a frame and a caption, they lie under the controls they hold.
std::vector<std::size_t> CreationOrder()
{
    std::vector<std::size_t> order;
    for (const ControlLayout* stop : TabChain()) {
        if (const ControlLayout* label = NameLabelOf(*stop))
            order.push_back(RowOf(*label));
        order.push_back(RowOf(*stop));
    }
    const auto add = [&order](bool groupBoxes) {
        for (std::size_t row = 0; row < MainLayout.size(); ++row) {
            if ((MainLayout[row].kind == ControlKind::GroupBox) == groupBoxes &&
                std::find(order.begin(), order.end(), row) == order.end())
                order.push_back(row);
        }
    };
    add(false);
    add(true);
    return order;
}

// A group box is a frame drawn on the window, not a window that holds others: its controls
// are the window's own, placed where the box puts them.
POINT DesignPlace(const ControlLayout& layout)
{
    POINT place{layout.left, layout.top};
    if (!layout.parent.empty()) {
        const ControlLayout& box = LayoutOf(layout.parent);
        place.x += box.left;
        place.y += box.top;
    }
    return place;
}

// The top-left corner that centres a window of `size` in `area`.
POINT CentredIn(const RECT& area, SIZE size)
{
    return {area.left + (area.right - area.left - size.cx) / 2, area.top + (area.bottom - area.top - size.cy) / 2};
}

// Windows centres every task dialog on its monitor; Wine only the first of a process, and
// leaves the others at the owner's corner. Each is centred here as it is made, before it shows.
HRESULT CALLBACK CentreWhenCreated(HWND dialog, UINT notification, WPARAM, LPARAM, LONG_PTR)
{
    if (notification != TDN_CREATED)
        return S_OK;
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(dialog, MONITOR_DEFAULTTONEAREST), &monitor);
    RECT frame{};
    GetWindowRect(dialog, &frame);
    const POINT place = CentredIn(monitor.rcWork, {frame.right - frame.left, frame.bottom - frame.top});
    SetWindowPos(dialog, nullptr, place.x, place.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    return S_OK;
}

void RegisterMainWindowClass(HINSTANCE instance, WNDPROC procedure)
{
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(IconResource));
    windowClass.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(IconResource), IMAGE_ICON,
                                                        GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = MainWindowClass;
    if (RegisterClassExW(&windowClass) == 0)
        throw std::runtime_error(CannotCreateWindow);
}

}  // namespace

Win32MainForm::Win32MainForm(HINSTANCE instance, const MonitorDpi& monitorDpi)
    : Monitor(monitorDpi)
{
    CreateMainWindow(instance);
    CreateControls(instance);
    Main = std::make_unique<TMainWin>(NamedMainControls(*this, *this));
    for (const EventBinding& click : ClickBindings)
        ClickHandlers[GetDlgCtrlID(Control(click.control))] = click.handler;
    for (const EventBinding& change : ChangeBindings)
        ChangeHandlers[GetDlgCtrlID(Control(change.control))] = change.handler;
    // Messages reach this object only from here on; until now the system's defaults served.
    SetWindowLongPtrW(Window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

Win32MainForm::~Win32MainForm()
{
    if (Window == nullptr)
        return;
    SetWindowLongPtrW(Window, GWLP_USERDATA, 0);
    DestroyWindow(Window);
}

int Win32MainForm::Scaled(int designPixels) const
{
    return MulDiv(designPixels, Dpi, DesignDpi);
}

SIZE Win32MainForm::WindowSize(int dpi) const
{
    return Monitor.WindowSize({MulDiv(ClientWidth, dpi, DesignDpi), MulDiv(ClientHeight, dpi, DesignDpi)},
                              MainWindowStyle, dpi);
}

// The client area is the layout's at the DPI of the monitor the window opens on, centred on
// that monitor's work area. The window is made first, empty, to learn which monitor that is.
void Win32MainForm::CreateMainWindow(HINSTANCE instance)
{
    RegisterMainWindowClass(instance, WindowProcedure);
    RECT workArea{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &workArea, 0);
    Window = CreateWindowExW(0, MainWindowClass, ToWide(WindowTitle(BuiltInImage())).c_str(), MainWindowStyle,
                             workArea.left, workArea.top, 0, 0, nullptr, nullptr, instance, nullptr);
    if (Window == nullptr)
        throw std::runtime_error(CannotCreateWindow);
    Dpi = Monitor.OfWindow(Window);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(Window, MONITOR_DEFAULTTOPRIMARY), &monitor);
    const SIZE size = WindowSize(Dpi);
    const POINT place = CentredIn(monitor.rcWork, size);
    SetWindowPos(Window, nullptr, place.x, place.y, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
}

void Win32MainForm::CreateControls(HINSTANCE instance)
{
    for (const std::size_t row : CreationOrder())
        CreateControl(instance, row);
    for (const ControlAccessibility& entry : AccessibleControls) {
        if (!entry.descriptionLabel.empty())
            DescribeByLabel(Control(entry.control), Control(entry.descriptionLabel));
    }
}

void Win32MainForm::CreateControl(HINSTANCE instance, std::size_t row)
{
    const ControlLayout& layout = MainLayout[row];
    const NativeClass native = NativeClassOf(layout.kind);
    DWORD style = WS_CHILD | WS_CLIPSIBLINGS | native.style;
    if (layout.shownAtStart)
        style |= WS_VISIBLE;
    if (!layout.enabled)
        style |= WS_DISABLED;
    if (layout.tabOrder != NoTabStop && layout.kind != ControlKind::GroupBox)
        style |= WS_TABSTOP;
    HWND control = CreateWindowExW(native.extendedStyle, native.name, ToWide(layout.caption).c_str(), style, 0, 0, 0,
                                   0, Window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(ControlId(row))), instance,
                                   nullptr);
    if (control == nullptr)
        throw std::runtime_error(CannotCreateWindow);
    if (layout.maxLength != NoLimit)
        SendMessageW(control, EM_LIMITTEXT, static_cast<WPARAM>(layout.maxLength), 0);
    if (layout.kind == ControlKind::ProgressBar)
        SendMessageW(control, PBM_SETRANGE32, 0, ProgressMaximum);
    PlaceControl(row);
}

// Place, size and font at the window's DPI: at the start and again on another monitor.
void Win32MainForm::PlaceControl(std::size_t row)
{
    const ControlLayout& layout = MainLayout[row];
    HWND control = GetDlgItem(Window, ControlId(row));
    const POINT place = DesignPlace(layout);
    SetWindowPos(control, nullptr, Scaled(place.x), Scaled(place.y), Scaled(layout.width), Scaled(layout.height),
                 SWP_NOZORDER | SWP_NOACTIVATE);
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(FontOf(layout.fontPixels)), TRUE);
    // The table's label sizes are those of the design-time font; fit them to the one in use.
    if (layout.kind == ControlKind::Label)
        Win32Label(control).FitToText();
}

// Moved to a monitor of another DPI (or its scale changed): the window takes the rectangle
// that Windows suggests, which has the size WM_GETDPISCALEDSIZE gave it; the controls take
// their places and fonts at the new DPI. They are the same controls, so what they show and
// hold (texts, checks, bars, the focus) stays. The old fonts go once no control uses them.
void Win32MainForm::ChangeDpi(int dpi, const RECT& suggested)
{
    Dpi = dpi;
    const std::map<int, FontHandle> retired = std::move(Fonts);
    Fonts.clear();
    SetWindowPos(Window, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                 suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
    for (std::size_t row = 0; row < MainLayout.size(); ++row)
        PlaceControl(row);
    RepaintAll();
}

// "MS Sans Serif" with the Central European character set: a Windows of another language
// would otherwise give a Western font without ą, ę, ś, ł.
HFONT Win32MainForm::FontOf(int designPixels)
{
    FontHandle& font = Fonts[designPixels];
    if (!font) {
        LOGFONTW description{};
        description.lfHeight = -Scaled(designPixels);
        description.lfWeight = FW_NORMAL;
        description.lfCharSet = EASTEUROPE_CHARSET;
        description.lfPitchAndFamily = DEFAULT_PITCH | FF_SWISS;
        std::copy(std::begin(FontFace), std::end(FontFace), description.lfFaceName);
        font.reset(CreateFontIndirectW(&description));
    }
    return font.get();
}

HWND Win32MainForm::Control(std::string_view name) const
{
    return GetDlgItem(Window, ControlId(RowOf(LayoutOf(name))));
}

Label& Win32MainForm::LabelNamed(std::string_view name)
{
    return Labels.emplace_back(Control(name));
}

EditBox& Win32MainForm::EditBoxNamed(std::string_view name)
{
    return EditBoxes.emplace_back(Control(name));
}

CheckBox& Win32MainForm::CheckBoxNamed(std::string_view name)
{
    return CheckBoxes.emplace_back(Control(name));
}

ProgressBar& Win32MainForm::ProgressBarNamed(std::string_view name)
{
    return ProgressBars.emplace_back(Control(name));
}

LRESULT CALLBACK Win32MainForm::WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* form = reinterpret_cast<Win32MainForm*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (form == nullptr)
        return DefWindowProcW(window, message, wParam, lParam);
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        form->Window = nullptr;
        return DefWindowProcW(window, message, wParam, lParam);
    }
    return form->OnMessage(message, wParam, lParam);
}

LRESULT Win32MainForm::OnMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_COMMAND:
        Command(LOWORD(wParam), HIWORD(wParam));
        return 0;
    case WM_ACTIVATE:
        Activate(wParam);
        break;
    case WM_SETFOCUS:
        RestoreFocus();
        return 0;
    case ActivatedMessage:
        Main->Dispatch(&TMainWin::Activated);
        return 0;
    // The size the window takes at another DPI, for the rectangle that WM_DPICHANGED suggests.
    case WM_GETDPISCALEDSIZE:
        *reinterpret_cast<SIZE*>(lParam) = WindowSize(static_cast<int>(wParam));
        return TRUE;
    case WM_DPICHANGED:
        ChangeDpi(HIWORD(wParam), *reinterpret_cast<const RECT*>(lParam));
        return 0;
    case WM_CLOSE:
        if (Main->MayClose())
            Close();
        return 0;
    // A log-off or shutdown would end the program mid-action, with a lock half-flashed.
    case WM_QUERYENDSESSION:
        return Main->ActionRunning() ? FALSE : TRUE;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        break;
    }
    return DefWindowProcW(Window, message, wParam, lParam);
}

void Win32MainForm::Command(int controlId, int notification)
{
    if (controlId == IDOK) {
        PressFocusedButton();
        return;
    }
    const std::map<int, Handler>* handlers = notification == BN_CLICKED ? &ClickHandlers
                                             : notification == EN_CHANGE ? &ChangeHandlers
                                                                         : nullptr;
    if (handlers == nullptr)
        return;
    const auto bound = handlers->find(controlId);
    if (bound != handlers->end())
        Main->Dispatch(bound->second);
}

// Enter reaches the window as IDOK (the dialog manager's Enter, in RunMessageLoop). It presses
// the button that has the focus, as Space does; on any other control it does nothing: the
// window has no default button that Enter would press from an edit box.
void Win32MainForm::PressFocusedButton()
{
    HWND focus = GetFocus();
    if (focus == nullptr || GetParent(focus) != Window)
        return;
    const int controlId = GetDlgCtrlID(focus);
    const std::optional<std::size_t> row = LayoutRow(controlId);
    if (row && MainLayout[*row].kind == ControlKind::Button)
        Command(controlId, BN_CLICKED);
}

// The focus goes back to the control that had it when the window was left; a closing
// message box activates the window too, and TMainWin looks for the lock at the first
// activation only.
void Win32MainForm::Activate(WPARAM state)
{
    if (LOWORD(state) == WA_INACTIVE) {
        HWND focus = GetFocus();
        if (focus != nullptr && IsChild(Window, focus))
            LastFocus = focus;
        return;
    }
    PostMessageW(Window, ActivatedMessage, 0, 0);
}

// At the first activation no control had the focus: it goes to "Odczyt Konfiguracji", not to the
// first tab stop.
void Win32MainForm::RestoreFocus()
{
    HWND target = LastFocus != nullptr && IsWindowEnabled(LastFocus) ? LastFocus : Control(FirstFocus);
    if (target != nullptr)
        SetFocus(target);
}

// WM_CLOSE (SC_CLOSE, the taskbar) during an action waits for its end: TMainWin calls this
// then.
void Win32MainForm::Close()
{
    DestroyWindow(Window);
}

// Windows shows the reason when a log-off or shutdown waits for the window, which refuses
// it meanwhile (WM_QUERYENDSESSION).
void Win32MainForm::ActionStarted()
{
    ShutdownBlockReasonCreate(Window, ToWide(ShutdownBlockReason).c_str());
}

// Keys pressed during the action waited in the queue; they are dropped, not carried out now: an
// Enter held down (auto-repeat) would start the action again and again, or close the message
// that the action ends with before the operator has read it. Clicks still wait and are taken.
void Win32MainForm::ActionEnded()
{
    ShutdownBlockReasonDestroy(Window);
    MSG key;
    while (PeekMessageW(&key, nullptr, WM_KEYFIRST, WM_KEYLAST, PM_REMOVE)) {
    }
}

void Win32MainForm::ShowUnexpectedError(const std::u16string& text)
{
    ShowMessageBox(Window, text);
}

void Win32MainForm::RepaintAll()
{
    RedrawWindow(Window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
}

void Win32MainForm::PaintPending()
{
    RedrawWindow(Window, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
}

void Win32MainForm::ShowMessage(const std::u16string& text)
{
    ShowMessageBox(Window, text);
}

bool Win32MainForm::AskToWrite(const std::u16string& text)
{
    return AskToWriteBox(Window, text);
}

// Paints, timers, posted and sent messages (the hung-window check, the desktop asking the
// window to close) are handled; the operator's keys and clicks, on the controls and on the
// frame alike, wait in the queue until the action has ended, as they would if the thread
// were simply blocked. A close asked for meanwhile waits too (see Close).
void Win32MainForm::KeepAnswering()
{
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE | PM_QS_PAINT | PM_QS_POSTMESSAGE | PM_QS_SENDMESSAGE)) {
        if (message.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(message.wParam));
            return;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

void ShowMessageBox(HWND owner, std::u16string_view text)
{
    MessageBoxW(owner, ToWide(text).c_str(), ToWide(MessageTitle).c_str(), MB_OK);
}

// A task dialog rather than MessageBoxW, whose buttons would carry the system's own captions
// ("OK", "Anuluj" or "Cancel", as the system's language has it). It is centred on the monitor,
// as the message boxes are; Esc and the close box answer IDCANCEL.
bool AskToWriteBox(HWND owner, std::u16string_view text)
{
    const std::wstring title = ToWide(MessageTitle);
    const std::wstring content = ToWide(text);
    const std::wstring write = ToWide(WriteButtonCaption);
    const std::wstring cancel = ToWide(CancelButtonCaption);
    const TASKDIALOG_BUTTON buttons[] = {{WriteButtonId, write.c_str()}, {IDCANCEL, cancel.c_str()}};
    TASKDIALOGCONFIG question{};
    question.cbSize = sizeof question;
    question.hwndParent = owner;
    question.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION;
    question.pszWindowTitle = title.c_str();
    question.pszContent = content.c_str();
    question.cButtons = static_cast<UINT>(std::size(buttons));
    question.pButtons = buttons;
    question.nDefaultButton = IDCANCEL;
    question.pfCallback = CentreWhenCreated;
    int pressed = IDCANCEL;
    return SUCCEEDED(TaskDialogIndirect(&question, &pressed, nullptr, nullptr)) && pressed == WriteButtonId;
}

void ShowCurrentException(HWND owner)
{
    ShowMessageBox(owner, HandledExceptionText());
}
