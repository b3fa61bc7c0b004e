// Where the controls meet the behaviour, as every front end takes it: the event bindings and
// the controls handed to TMainWin by name.

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <string>

#include "Bindings.h"
#include "FakeWindow.h"
#include "Layout.h"

namespace {

// In alphabetical order.
std::vector<std::string_view> NamesOfKind(ControlKind kind)
{
    std::vector<std::string_view> names;
    for (const ControlLayout& control : MainLayout) {
        if (control.kind == kind)
            names.push_back(control.name);
    }
    // The tests compare these lists with ==, which depends on order, so both helpers sort.
    // Duplicates are kept.
    std::sort(names.begin(), names.end());
    return names;
}

// In alphabetical order.
std::vector<std::string_view> BoundControls(std::span<const EventBinding> bindings)
{
    std::vector<std::string_view> names;
    for (const EventBinding& binding : bindings)
        names.push_back(binding.control);
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Bindings, EveryButtonClicksAndEverySettingFieldChanges)
{
    // Equality works both ways: a button without a binding, a binding to something that is no
    // button, and a button bound twice each make the lists differ.
    EXPECT_EQ(BoundControls(ClickBindings), NamesOfKind(ControlKind::Button));
    // The expected names must stay in alphabetical order, because BoundControls returns them
    // sorted.
    EXPECT_EQ(BoundControls(ChangeBindings), (std::vector<std::string_view>{"NEdit", "T1Edit", "T2Edit", "T3Edit"}));
    for (const EventBinding& change : ChangeBindings)
        EXPECT_EQ(LayoutOf(change.control).kind, ControlKind::EditBox) << change.control;
}

TEST(Bindings, BoundHandlerIsTheOneOfItsControl)
{
    EXPECT_EQ(BoundHandler(ClickBindings, "DefBtn"), &TMainWin::DefBtnClick);
    EXPECT_EQ(BoundHandler(ClickBindings, "ZezwBtn"), &TMainWin::ZezwBtnClick);
    EXPECT_EQ(BoundHandler(ChangeBindings, "NEdit"), &TMainWin::NEditChange);
    // A name missing from the table gives a null handler, so a caller has to check before
    // dispatching.
    EXPECT_EQ(BoundHandler(ChangeBindings, "K1Edit"), nullptr) << "a card field has no change handler";
}

// Hands out a fake control for each name and remembers which name it was asked for.
class NamedFakes : public ControlSet {
public:
    // emplace_back returns the new fake, and Remember files its address under the name before it
    // goes out as the interface type.
    Label& LabelNamed(std::string_view name) override { return Remember(Labels.emplace_back(), name); }
    EditBox& EditBoxNamed(std::string_view name) override { return Remember(Edits.emplace_back(), name); }
    CheckBox& CheckBoxNamed(std::string_view name) override { return Remember(Boxes.emplace_back(), name); }
    ProgressBar& ProgressBarNamed(std::string_view name) override { return Remember(Bars.emplace_back(), name); }

    // at() throws for an address that was never handed out, so a control from elsewhere fails the
    // test instead of adding an empty entry.
    std::string NameOf(const void* control) const { return std::string(Names.at(control)); }

private:
    template <typename Control>
    Control& Remember(Control& control, std::string_view name)
    {
        // The key is the address of the fake, while the test looks up the address of the interface
        // reference, so the two must coincide.
        Names[&control] = name;
        return control;
    }

    // A deque keeps references to its elements valid as it grows at the end. A vector could move
    // them, leaving the controls and the keys in Names dangling.
    std::deque<FakeLabel> Labels;
    std::deque<FakeEditBox> Edits;
    std::deque<FakeCheckBox> Boxes;
    std::deque<FakeProgressBar> Bars;
    // The names are views, so the text passed in must outlive this object.
    std::map<const void*, std::string_view> Names;
};

TEST(Bindings, TheMainControlsAreTheOnesOfTheirNames)
{
    FakeForm form;
    NamedFakes fakes;
    const MainControls controls = NamedMainControls(form, fakes);
    EXPECT_EQ(&controls.Window, &form);
    // Controls of one type can be swapped and still compile. If T1Lbl held the fake requested as
    // "T2Lbl", NameOf would return "T2Lbl" against the key "T1Lbl".
    const std::map<std::string, const void*> named = {
        {"DevLbl", &controls.DevLbl},         {"T1Lbl", &controls.T1Lbl},   {"T2Lbl", &controls.T2Lbl},
        {"T3Lbl", &controls.T3Lbl},           {"UpgrLbl", &controls.UpgrLbl}, {"T1Edit", &controls.T1Edit},
        {"T2Edit", &controls.T2Edit},         {"T3Edit", &controls.T3Edit}, {"NEdit", &controls.NEdit},
        {"K1Edit", &controls.K1Edit},         {"K2Edit", &controls.K2Edit}, {"CBx1", &controls.CBx1},
        {"CBx2", &controls.CBx2},             {"WrProgrBar", &controls.WrProgrBar},
        {"RdProgrBar", &controls.RdProgrBar}, {"UpgrProgrBar", &controls.UpgrProgrBar},
    };
    for (const auto& [name, control] : named)
        EXPECT_EQ(fakes.NameOf(control), name);
}

}  // namespace
