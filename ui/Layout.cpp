/*
 * Holds the window's layout as constant tables and answers questions about them. Control names are
 * the keys that join everything: a control names its parent, and an accessibility entry names the
 * labels that describe it, so renaming a control means changing each mention. Lookups search the
 * tables from the start and return pointers, references or views into them, which stay valid while
 * the program runs. The Tab order is worked out from the parents and their local tab numbers
 * rather than stored.
 */
#include "Layout.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "FirmwareImage.h"
#include "WindowTexts.h"

namespace {

using Kind = ControlKind;
// The empty parent name stands for the window itself, both in the table and when the tab stops are
// collected.
constexpr std::string_view Window = "";

}  // namespace

// clang-format off
const std::array<ControlLayout, ControlCount> MainLayout = {{
    {"SerwKartBox", Kind::GroupBox, Window, 24, 432, 433, 161, u" Karty Serwisowe ", NoLimit, 1, true, true, FontPixels},
    {"CfgGrpBox", Kind::GroupBox, Window, 24, 64, 433, 297, u" Konfiguracja ", NoLimit, 0, true, true, FontPixels},
    {"CBx1", Kind::CheckBox, "CfgGrpBox", 64, 32, 297, 17, u"Czujnik drzwi rozwarty gdy drzwi zamknięte", NoLimit, 1, true, true, FontPixels},
    {"CBx2", Kind::CheckBox, "CfgGrpBox", 64, 64, 297, 17, u"Rozwierny czujnik obecności", NoLimit, 2, true, true, FontPixels},
    {"T1Edit", Kind::EditBox, "CfgGrpBox", 272, 104, 41, 24, u"", 3, 3, true, true, FontPixels},
    {"T2Edit", Kind::EditBox, "CfgGrpBox", 272, 136, 41, 24, u"", 3, 4, true, true, FontPixels},
    {"T3Edit", Kind::EditBox, "CfgGrpBox", 272, 168, 41, 24, u"", 3, 5, true, true, FontPixels},
    {"Label1", Kind::Label, "CfgGrpBox", 32, 108, 169, 16, u"Impuls otwarcia rygla (x0.1s):", NoLimit, NoTabStop, true, true, FontPixels},
    {"Label2", Kind::Label, "CfgGrpBox", 32, 140, 158, 16, u"Blokada po wejściu (x10s):", NoLimit, NoTabStop, true, true, FontPixels},
    {"Label3", Kind::Label, "CfgGrpBox", 32, 172, 209, 16, u"Blokada po wejściu na matę (x10s):", NoLimit, NoTabStop, true, true, FontPixels},
    {"T1Lbl", Kind::Label, "CfgGrpBox", 323, 108, 3, 16, u"", NoLimit, NoTabStop, true, true, FontPixels},
    {"T2Lbl", Kind::Label, "CfgGrpBox", 323, 140, 3, 16, u"", NoLimit, NoTabStop, true, true, FontPixels},
    {"T3Lbl", Kind::Label, "CfgGrpBox", 323, 172, 3, 16, u"", NoLimit, NoTabStop, true, true, FontPixels},
    // Display only: disabled, so the operator can neither type into them nor focus them.
    {"K1Edit", Kind::EditBox, "SerwKartBox", 88, 32, 297, 24, u"", 37, 0, true, false, FontPixels},
    {"K2Edit", Kind::EditBox, "SerwKartBox", 88, 72, 297, 24, u"", 37, 1, true, false, FontPixels},
    {"Label7", Kind::Label, "SerwKartBox", 32, 36, 44, 16, u"Karta 1:", NoLimit, NoTabStop, true, true, FontPixels},
    {"Label8", Kind::Label, "SerwKartBox", 32, 76, 44, 16, u"Karta 2:", NoLimit, NoTabStop, true, true, FontPixels},
    {"WrBtn", Kind::Button, Window, 40, 376, 129, 25, u"Zapis konfiguracji", NoLimit, 2, true, true, FontPixels},
    {"RdBtn", Kind::Button, Window, 312, 376, 129, 25, u"Odczyt Konfiguracji", NoLimit, 3, true, true, FontPixels},
    {"WrProgrBar", Kind::ProgressBar, Window, 40, 408, 129, 17, u"", NoLimit, NoTabStop, false, true, FontPixels},
    {"RdProgrBar", Kind::ProgressBar, Window, 312, 408, 129, 17, u"", NoLimit, NoTabStop, false, true, FontPixels},
    {"ZezwBtn", Kind::Button, "SerwKartBox", 56, 120, 313, 25, u"Zezwól na wczytanie kart serwisowych", NoLimit, 2, true, true, FontPixels},
    {"NEdit", Kind::EditBox, "CfgGrpBox", 272, 200, 41, 24, u"", 1, 6, true, true, FontPixels},
    {"Label4", Kind::Label, "CfgGrpBox", 32, 204, 226, 16, u"Liczba kasetronów w pomieszczeniu:", NoLimit, NoTabStop, true, true, FontPixels},
    {"DefBtn", Kind::Button, "CfgGrpBox", 64, 248, 305, 25, u"Ustaw i zapisz konfigurację standardową", NoLimit, 0, true, true, FontPixels},
    {"Label5", Kind::Label, "CfgGrpBox", 328, 204, 31, 16, u"(1...3)", NoLimit, NoTabStop, true, true, FontPixels},
    {"DevLbl", Kind::Label, Window, 88, 24, 5, 24, u"", NoLimit, NoTabStop, true, true, DevLblFontPixels},
    {"UpgrLbl", Kind::Label, Window, 208, 380, 54, 16, u"Upgrade", NoLimit, NoTabStop, false, true, FontPixels},
    {"UpgrProgrBar", Kind::ProgressBar, Window, 192, 408, 97, 17, u"", NoLimit, NoTabStop, false, true, FontPixels},
}};
// clang-format on

const std::array<ControlAccessibility, AccessibleControlCount> AccessibleControls = {{
    {"CBx1", "", ""},
    {"CBx2", "", ""},
    {"T1Edit", "Label1", "T1Lbl"},
    {"T2Edit", "Label2", "T2Lbl"},
    {"T3Edit", "Label3", "T3Lbl"},
    {"NEdit", "Label4", ""},
    {"K1Edit", "Label7", ""},
    {"K2Edit", "Label8", ""},
}};

// Having no entry is a normal answer here, given as null; AccessibleNameOf and LayoutOf throw for
// a name they do not find.
const ControlAccessibility* AccessibilityOf(std::string_view control)
{
    const auto found = std::find_if(AccessibleControls.begin(), AccessibleControls.end(),
                                    [control](const ControlAccessibility& entry) { return entry.control == control; });
    return found != AccessibleControls.end() ? &*found : nullptr;
}

// T1Edit has Label1 as its name label, so its name is that label's caption, "Impuls otwarcia rygla
// (x0.1s):". CBx1 has an empty name label and gives its own caption.
std::u16string_view AccessibleNameOf(std::string_view control)
{
    const ControlAccessibility* entry = AccessibilityOf(control);
    if (entry == nullptr)
        throw std::out_of_range("no accessible name for " + std::string(control));
    return LayoutOf(entry->nameLabel.empty() ? entry->control : entry->nameLabel).caption;
}

namespace {

// Tab numbers count within one parent only: CfgGrpBox and its child DefBtn both have 0. For the
// window this gives CfgGrpBox, SerwKartBox, WrBtn, RdBtn, although the table lists SerwKartBox
// first.
std::vector<const ControlLayout*> TabStopsIn(std::string_view parent)
{
    std::vector<const ControlLayout*> stops;
    // Taken by reference because the addresses kept must be those of the table's entries, not of a
    // loop copy.
    for (const ControlLayout& control : MainLayout) {
        // Only the tab number counts, not the enabled field, so the disabled K1Edit and K2Edit are
        // in the list.
        if (control.parent == parent && control.tabOrder != NoTabStop)
            stops.push_back(&control);
    }
    // std::sort does not keep equal elements in order, so tab numbers must differ within a parent
    // for the result to be definite.
    std::sort(stops.begin(), stops.end(), [](auto* a, auto* b) { return a->tabOrder < b->tabOrder; });
    return stops;
}

}  // namespace

std::vector<const ControlLayout*> TabChain()
{
    // With the present table the chain is DefBtn, CBx1, CBx2, T1Edit, T2Edit, T3Edit, NEdit,
    // K1Edit, K2Edit, ZezwBtn, WrBtn, RdBtn.
    std::vector<const ControlLayout*> chain;
    for (const ControlLayout* control : TabStopsIn(Window)) {
        // A group box gives its place to its children and is not in the chain itself. Only one
        // level is opened: a group box inside another would be added as a plain control.
        if (control->kind != ControlKind::GroupBox) {
            chain.push_back(control);
            continue;
        }
        const auto inside = TabStopsIn(control->name);
        chain.insert(chain.end(), inside.begin(), inside.end());
    }
    return chain;
}

// An unknown name throws std::out_of_range, so a misspelt name shows up at its first lookup
// instead of yielding a wrong control.
const ControlLayout& LayoutOf(std::string_view name)
{
    const auto found = std::find_if(MainLayout.begin(), MainLayout.end(),
                                    [name](const ControlLayout& control) { return control.name == name; });
    if (found == MainLayout.end())
        throw std::out_of_range("no control " + std::string(name));
    return *found;
}

std::u16string WindowTitle(std::span<const std::uint8_t> image)
{
    // The caption is a view of constant text, so it is copied into a string that the suffix can be
    // added to.
    std::u16string title(WindowCaption);
    if (IsStandInImage(image))
        title += StandInTitleSuffix;
    return title;
}
