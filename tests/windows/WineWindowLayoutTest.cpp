// The window as the operator first sees it, under Wine: every control of the layout in its
// place with its caption, limit and state, the window itself, the tab order, and the same at
// 150 % and 200 %; and the window moved to a monitor of another DPI.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FirmwareImage.h"
#include "Layout.h"
#include "LockFixture.h"
#include "P40Bank.h"
#include "Utf16.h"
#include "WineWindow.h"

namespace {

struct ControlRow {
    const char* name;
    const char* windowClass;
    const char* parent;
    Box place;  // relative to the parent; a label's size is its text's, only its corner is fixed
    const char* text;
    int limit;  // edit boxes only
    bool shown;
    bool enabled;
    bool tabStop;
};

void PrintTo(const ControlRow& row, std::ostream* out)
{
    *out << row.name;
}

// The device label shows what the first activation found; every other text is the one the
// window starts with.
const ControlRow Controls[] = {
    {"DevLbl", "Static", "TMainWin", {88, 24, 5, 24}, "Zamek R40/Bank, firmware: 3.2", 0, true, true, false},
    {"CfgGrpBox", "Button", "TMainWin", {24, 64, 433, 297}, " Konfiguracja ", 0, true, true, false},
    {"DefBtn", "Button", "CfgGrpBox", {64, 248, 305, 25}, "Ustaw i zapisz konfigurację standardową", 0, true, true, true},
    {"CBx1", "Button", "CfgGrpBox", {64, 32, 297, 17}, "Czujnik drzwi rozwarty gdy drzwi zamknięte", 0, true, true, true},
    {"CBx2", "Button", "CfgGrpBox", {64, 64, 297, 17}, "Rozwierny czujnik obecności", 0, true, true, true},
    {"Label1", "Static", "CfgGrpBox", {32, 108, 169, 16}, "Impuls otwarcia rygla (x0.1s):", 0, true, true, false},
    {"T1Edit", "Edit", "CfgGrpBox", {272, 104, 41, 24}, "", 3, true, true, true},
    {"T1Lbl", "Static", "CfgGrpBox", {323, 108, 3, 16}, "", 0, true, true, false},
    {"Label2", "Static", "CfgGrpBox", {32, 140, 158, 16}, "Blokada po wejściu (x10s):", 0, true, true, false},
    {"T2Edit", "Edit", "CfgGrpBox", {272, 136, 41, 24}, "", 3, true, true, true},
    {"T2Lbl", "Static", "CfgGrpBox", {323, 140, 3, 16}, "", 0, true, true, false},
    {"Label3", "Static", "CfgGrpBox", {32, 172, 209, 16}, "Blokada po wejściu na matę (x10s):", 0, true, true, false},
    {"T3Edit", "Edit", "CfgGrpBox", {272, 168, 41, 24}, "", 3, true, true, true},
    {"T3Lbl", "Static", "CfgGrpBox", {323, 172, 3, 16}, "", 0, true, true, false},
    {"Label4", "Static", "CfgGrpBox", {32, 204, 226, 16}, "Liczba kasetronów w pomieszczeniu:", 0, true, true, false},
    {"NEdit", "Edit", "CfgGrpBox", {272, 200, 41, 24}, "", 1, true, true, true},
    {"Label5", "Static", "CfgGrpBox", {328, 204, 31, 16}, "(1...3)", 0, true, true, false},
    {"SerwKartBox", "Button", "TMainWin", {24, 432, 433, 161}, " Karty Serwisowe ", 0, true, true, false},
    {"Label7", "Static", "SerwKartBox", {32, 36, 44, 16}, "Karta 1:", 0, true, true, false},
    {"K1Edit", "Edit", "SerwKartBox", {88, 32, 297, 24}, "", 37, true, false, true},
    {"Label8", "Static", "SerwKartBox", {32, 76, 44, 16}, "Karta 2:", 0, true, true, false},
    {"K2Edit", "Edit", "SerwKartBox", {88, 72, 297, 24}, "", 37, true, false, true},
    {"ZezwBtn", "Button", "SerwKartBox", {56, 120, 313, 25}, "Zezwól na wczytanie kart serwisowych", 0, true, true, true},
    {"WrBtn", "Button", "TMainWin", {40, 376, 129, 25}, "Zapis konfiguracji", 0, true, true, true},
    {"RdBtn", "Button", "TMainWin", {312, 376, 129, 25}, "Odczyt Konfiguracji", 0, true, true, true},
    {"UpgrLbl", "Static", "TMainWin", {208, 380, 54, 16}, "Upgrade", 0, false, true, false},
    {"WrProgrBar", "msctls_progress32", "TMainWin", {40, 408, 129, 17}, "", 0, false, true, false},
    {"RdProgrBar", "msctls_progress32", "TMainWin", {312, 408, 129, 17}, "", 0, false, true, false},
    {"UpgrProgrBar", "msctls_progress32", "TMainWin", {192, 408, 97, 17}, "", 0, false, true, false},
};

const ControlRow& RowNamed(const std::string& name)
{
    return *std::find_if(std::begin(Controls), std::end(Controls), [&](const ControlRow& row) { return row.name == name; });
}

int Scaled(int pixels, int dpi)
{
    return (pixels * dpi + DesignDpi / 2) / DesignDpi;
}

// Where a control lies in the window's client area at `dpi`: a group box's controls lie
// where the box puts them.
Box ExpectedPlace(const ControlRow& row, int dpi)
{
    Box place = row.place;
    if (std::string(row.parent) != "TMainWin") {
        place.left += RowNamed(row.parent).place.left;
        place.top += RowNamed(row.parent).place.top;
    }
    return {Scaled(place.left, dpi), Scaled(place.top, dpi), Scaled(place.width, dpi), Scaled(place.height, dpi)};
}

// Every control in its place at `dpi`; a label as large as its text in the window's font at
// that DPI (the probe measures it), so in that font, and no caption is cut.
void ExpectEveryControlInPlace(const Snapshot& look, int dpi)
{
    for (const ControlRow& row : Controls) {
        const ProbeLine& control = look[row.name];
        const Box expected = ExpectedPlace(row, dpi);
        const Box actual = control.Rect("rect");
        if (std::string(row.windowClass) == "Static") {
            EXPECT_EQ(actual.left, expected.left) << row.name;
            EXPECT_EQ(actual.top, expected.top) << row.name;
            const std::vector<int> text = Numbers(control["textsize"]);
            ASSERT_EQ(text.size(), 2U) << row.name;
            EXPECT_EQ(actual.width, text[0]) << row.name << ": a label fits its text";
            EXPECT_EQ(actual.height, text[1]) << row.name << ": a label fits its text";
        } else {
            EXPECT_EQ(actual, expected) << row.name;
        }
    }
}

// One window for the suite: started with a lock on COM3, looked at once its first
// activation has found the lock.
class WindowAtStart : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        Shared = std::make_unique<RunningWindow>(LockWith());
        if (Shared->Open() && Shared->FramesArrived(1))
            First = std::make_unique<Snapshot>(Shared->Look());
    }

    static void TearDownTestSuite()
    {
        First.reset();
        Shared.reset();
    }

    void SetUp() override { ASSERT_TRUE(First) << "the window did not come up"; }

    static std::unique_ptr<RunningWindow> Shared;
    static std::unique_ptr<Snapshot> First;
};

std::unique_ptr<RunningWindow> WindowAtStart::Shared;
std::unique_ptr<Snapshot> WindowAtStart::First;

class EveryControl : public WindowAtStart, public ::testing::WithParamInterface<ControlRow> {};

TEST_P(EveryControl, IsAsDesigned)
{
    const ControlRow& row = GetParam();
    const ProbeLine& control = (*First)[row.name];
    ASSERT_EQ(control.kind, "control") << row.name << " missing";
    EXPECT_EQ(control["class"], row.windowClass);
    EXPECT_EQ(control["text"], row.text);
    EXPECT_EQ(control.Flag("visible"), row.shown);
    EXPECT_EQ(control.Flag("enabled"), row.enabled);
    EXPECT_EQ(control.Flag("tabstop"), row.tabStop);
    if (std::string(row.windowClass) == "Edit") {
        EXPECT_EQ(control.Number("limit"), row.limit);
        EXPECT_EQ(control.Number("caret"), 0);
    }
    if (std::string(row.name).starts_with("CBx")) {
        EXPECT_FALSE(control.Flag("checked"));
    }
    if (std::string(row.windowClass) == "msctls_progress32") {
        EXPECT_EQ(control.Number("minimum"), 0);
        EXPECT_EQ(control.Number("maximum"), 100);
        EXPECT_TRUE(control.Flag("smooth"));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, EveryControl, ::testing::ValuesIn(Controls),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowAtStart, EveryControlIsInItsPlace)
{
    EXPECT_EQ(First->window.Number("dpi"), DesignDpi);
    ExpectEveryControlInPlace(*First, DesignDpi);
    EXPECT_EQ(First->window.Number("children"), static_cast<int>(std::size(Controls))) << "a control of no table";
    SavePicture(First->window.Rect("frame"), "windows-dpi-96.png");
}

TEST_F(WindowAtStart, CaptionSizeAndPlace)
{
    const ProbeLine& window = First->window;
    // The caption, and what the image is when it is the stand-in: the programs under test carry
    // the image this build does.
    EXPECT_EQ(window["caption"], Utf8(WindowTitle(BuiltInImage())));
    EXPECT_EQ(window.Rect("client"), (Box{0, 0, 481, 605}));
    EXPECT_FALSE(window.Flag("sizable"));
    EXPECT_FALSE(window.Flag("maximizable"));
    const Box frame = window.Rect("frame");
    const Box area = window.Rect("workarea");
    EXPECT_LE(std::abs(2 * frame.left + frame.width - 2 * area.left - area.width), 1) << "centred across";
    EXPECT_LE(std::abs(2 * frame.top + frame.height - 2 * area.top - area.height), 1) << "centred up and down";
    EXPECT_FALSE(First->message);
}

// The designed order of the controls the operator can reach with the keys.
const std::vector<std::string> TabOrder = {"DefBtn", "CBx1", "CBx2", "T1Edit", "T2Edit", "T3Edit",
                                           "NEdit", "ZezwBtn", "WrBtn", "RdBtn"};

// The focus starts on "Odczyt Konfiguracji", the last of the designed order, and walks them all
// with Tab, never stopping on the card fields, and back with Shift+Tab.
TEST_F(WindowAtStart, TabWalksTheControlsInTheDesignedOrder)
{
    std::vector<std::string> forward = {TabOrder.back()};
    forward.insert(forward.end(), TabOrder.begin(), TabOrder.end());
    std::vector<std::string> back(forward.rbegin(), forward.rend());
    for (const auto& [key, expected] : {std::pair{"Tab", forward}, {"shift+Tab", back}}) {
        std::vector<std::string> walked = {Shared->Look().window["focus"]};
        for (std::size_t step = 1; step < expected.size(); ++step) {
            ASSERT_TRUE(PressKey(key));
            walked.push_back(Shared->LookOnceFocusIs(expected[step]).window["focus"]);
        }
        EXPECT_EQ(walked, expected) << key;
    }
}

TEST_F(WindowAtStart, CardFieldsCannotBeEditedOrFocused)
{
    for (const std::string card : {"K1Edit", "K2Edit"}) {
        ASSERT_TRUE(Shared->Click("T3Edit"));
        ASSERT_TRUE(Shared->Click(card));
        ASSERT_TRUE(TypeKeys("12"));
        ASSERT_TRUE(PressKey("Tab"));
        const Snapshot look = Shared->LookOnceFocusIs("NEdit");
        EXPECT_EQ(look.window["focus"], "NEdit") << "the focus stayed in T3Edit, so Tab took it on";
        EXPECT_EQ(look.Text(card), "");
        EXPECT_EQ(look.Text("T3Edit"), "12") << "the keys went to the field that kept the focus";
        ASSERT_TRUE(Shared->SetText("T3Edit", ""));
    }
}

// Puts the focus on `control` with the keys: a click into the first field, then
// Tab until it comes there (a click would press a button).
void TabTo(RunningWindow& window, const std::string& control)
{
    ASSERT_TRUE(window.Click("T1Edit"));
    const auto from = std::find(TabOrder.begin(), TabOrder.end(), "T1Edit");
    const auto to = std::find(TabOrder.begin(), TabOrder.end(), control);
    ASSERT_NE(to, TabOrder.end());
    for (std::ptrdiff_t step = 0; step < (to - from + std::ssize(TabOrder)) % std::ssize(TabOrder); ++step)
        ASSERT_TRUE(PressKey("Tab"));
    ASSERT_EQ(window.LookOnceFocusIs(control).window["focus"], control);
}

struct KeyCase {
    const char* key;
    const char* focus;
    std::vector<std::uint8_t> commands;  // what reaches the lock
};

// Space and Enter press the button that has the focus, and only that one: Enter in a field or
// on a check box presses no button. The focus stays where it was after the action.
TEST_F(WindowAtStart, SpaceAndEnterPressTheFocusedButtonOnly)
{
    const KeyCase cases[] = {
        {"space", "RdBtn", {CmdIdentify, CmdReadSettings}},
        {"Return", "RdBtn", {CmdIdentify, CmdReadSettings}},
        {"Return", "T2Edit", {}},
        {"Return", "CBx2", {}},
    };
    for (const KeyCase& press : cases) {
        SCOPED_TRACE(std::string(press.key) + " on " + press.focus);
        TabTo(*Shared, press.focus);
        Shared->TheLock().ClearFrames();
        ASSERT_TRUE(PressKey(press.key));
        // A look after an action's last frame is answered once the action has ended; keys
        // pressed before that would be dropped.
        if (!press.commands.empty()) {
            ASSERT_TRUE(Shared->FramesArrived(press.commands.size()));
            Shared->Look();
        }
        // Tabs are taken after the key: once the focus has come back, the key has been dealt with.
        ASSERT_TRUE(PressKey("shift+Tab"));
        ASSERT_TRUE(PressKey("Tab"));
        const Snapshot look = Shared->LookOnceFocusIs(press.focus);
        EXPECT_EQ(look.window["focus"], press.focus);
        EXPECT_EQ(CommandsReceived(Shared->TheLock()), press.commands);
        EXPECT_FALSE(look.message);
    }
}

// Esc closes the message that an action ends with, and the focus is back on the button.
TEST_F(WindowAtStart, EscClosesTheMessageAndTheFocusComesBack)
{
    TabTo(*Shared, "RdBtn");
    Shared->TheLock().AddFault(FaultOn(VirtualLockFaults::Kind::Nak, CmdReadSettings, 10));
    Shared->TheLock().ClearFrames();
    ASSERT_TRUE(PressKey("space"));
    ASSERT_EQ(MessageHeadline(Shared->WaitForMessage()), CommError)
        << "the lock received " << CommandsReceived(Shared->TheLock()).size() << " frames";
    ASSERT_TRUE(PressKey("Escape"));
    const Snapshot look = Shared->LookOnceFocusIs("RdBtn");
    EXPECT_FALSE(look.message);
    EXPECT_EQ(look.window["focus"], "RdBtn");
}

// A screen reader names an edit box by the label made just before it (the one before it in
// the window's z-order); a check box by its own caption.
TEST_F(WindowAtStart, EachFieldIsMadeRightAfterTheLabelThatNamesIt)
{
    const std::pair<const char*, const char*> namedBy[] = {
        {"T1Edit", "Label1"}, {"T2Edit", "Label2"}, {"T3Edit", "Label3"},
        {"NEdit", "Label4"},  {"K1Edit", "Label7"}, {"K2Edit", "Label8"},
    };
    for (const auto& [field, label] : namedBy)
        EXPECT_EQ((*First)[field]["madeafter"], label) << field;
}

// What Explorer shows of kasetron.exe: the product "Kasetron" at the project's version, its
// icon, and the manifest that asks for today's controls and declares the DPI awareness.
TEST(WindowProgram, CarriesItsVersionIconAndManifest)
{
    std::string windowsPath = "Z:" + Setting("KASETRON_WINE_WINDOW");
    std::replace(windowsPath.begin(), windowsPath.end(), '/', '\\');
    Probe probe;
    const std::vector<ProbeLine> lines = probe.Ask("resources " + windowsPath);
    ASSERT_EQ(lines.size(), 1U);
    const ProbeLine& resources = lines[0];
    ASSERT_EQ(resources.kind, "resources") << resources["what"];
    const std::string version = KASETRON_VERSION;
    EXPECT_EQ(resources["product"], "Kasetron");
    EXPECT_EQ(resources["productversion"], version.substr(0, version.rfind('.')));
    EXPECT_EQ(resources["fileversion"], version + ".0");
    EXPECT_TRUE(resources.Flag("icon"));
    EXPECT_TRUE(resources.Flag("manifest"));
}

// The client area at each DPI: 481 × 605 scaled and rounded.
const std::map<int, Box> ClientAt = {
    {96, {0, 0, 481, 605}},
    {144, {0, 0, 722, 908}},
    {192, {0, 0, 962, 1210}},
};

// Windows' scale for the prefix's one screen (LogPixels) while this lives; the default after.
class ScreenDpi {
public:
    explicit ScreenDpi(int dpi)
    {
        Set = RunToEnd({Setting("KASETRON_WINE"), "reg", "add", Desktop, "/v", "LogPixels", "/t", "REG_DWORD", "/d",
                        std::to_string(dpi), "/f"});
    }
    ~ScreenDpi() { RunToEnd({Setting("KASETRON_WINE"), "reg", "delete", Desktop, "/v", "LogPixels", "/f"}); }
    ScreenDpi(const ScreenDpi&) = delete;
    ScreenDpi& operator=(const ScreenDpi&) = delete;

    bool Set = false;

private:
    static constexpr const char* Desktop = "HKCU\\Control Panel\\Desktop";
};

// Windows set to 150 % or 200 %: the window scales its layout and fonts itself, as its
// manifest declares, instead of being stretched by the system.
class StartedAtDpi : public ::testing::TestWithParam<int> {};

TEST_P(StartedAtDpi, ScalesEveryControlAndItsFont)
{
    const int dpi = GetParam();
    const ScreenDpi screen(dpi);
    ASSERT_TRUE(screen.Set);
    RunningWindow window(LockWith());
    ASSERT_TRUE(window.Open());
    ASSERT_TRUE(window.FramesArrived(1));
    const Snapshot look = window.Look();
    EXPECT_EQ(look.window.Number("dpi"), dpi);
    EXPECT_EQ(look.window.Rect("client"), ClientAt.at(dpi));
    ExpectEveryControlInPlace(look, dpi);
    SavePicture(look.window.Rect("frame"), "windows-dpi-" + std::to_string(dpi) + ".png");
    EXPECT_EQ(window.Close(), 0);
}

INSTANTIATE_TEST_SUITE_P(Scales, StartedAtDpi, ::testing::Values(144, 192),
                         [](const auto& info) { return "Dpi" + std::to_string(info.param); });

// Docked to a 100 % monitor and back onto a 200 % one: Windows sends WM_DPICHANGED (here the
// probe does, as Wine never does), and the window lays itself out as if it had started there,
// keeping what the operator had done to it.
TEST(WindowMovedToAnotherMonitor, LaysItselfOutAsAStartThereAndKeepsItsState)
{
    const ScreenDpi screen(144);
    ASSERT_TRUE(screen.Set);
    RunningWindow window(LockWith());
    ASSERT_TRUE(window.Open());
    ASSERT_TRUE(window.FramesArrived(1));
    ASSERT_TRUE(window.Click("CBx2"));
    ASSERT_TRUE(window.Click("T1Edit"));
    ASSERT_TRUE(TypeKeys("7"));
    ASSERT_TRUE(window.Click("T2Edit"));
    ASSERT_EQ(window.LookOnceFocusIs("T2Edit").window["focus"], "T2Edit");
    for (const int dpi : {96, 192}) {
        SCOPED_TRACE("moved to " + std::to_string(dpi) + " DPI");
        ASSERT_TRUE(window.ChangeDpi(dpi));
        const Snapshot look = window.Look();
        ExpectEveryControlInPlace(look, dpi);
        EXPECT_TRUE(look["CBx2"].Flag("checked"));
        EXPECT_EQ(look.Text("T1Edit"), "7");
        EXPECT_EQ(look.Text("T1Lbl"), "= 0,7 sek");
        EXPECT_EQ(look.window["focus"], "T2Edit");
    }
    EXPECT_EQ(window.Close(), 0);
}

}  // namespace
