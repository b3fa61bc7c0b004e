#pragma once

// Where the window's controls meet its behaviour, the same in every front end: the events the
// layout binds to TMainWin's handlers, and the controls TMainWin works on, which each front end
// hands over by their names in the layout.

#include <array>
#include <span>
#include <string_view>

#include "Controls.h"
#include "WMain.h"

struct EventBinding {
    std::string_view control;
    Handler handler;
};

// A button's click.
inline constexpr std::array<EventBinding, 4> ClickBindings = {{
    {"DefBtn", &TMainWin::DefBtnClick},
    {"WrBtn", &TMainWin::WrBtnClick},
    {"RdBtn", &TMainWin::RdBtnClick},
    {"ZezwBtn", &TMainWin::ZezwBtnClick},
}};

// An edit box's change of text, by the operator or by the program.
inline constexpr std::array<EventBinding, 4> ChangeBindings = {{
    {"T1Edit", &TMainWin::T1EditChange},
    {"T2Edit", &TMainWin::T2EditChange},
    {"T3Edit", &TMainWin::T3EditChange},
    {"NEdit", &TMainWin::NEditChange},
}};

// The handler bound to `control` in `bindings`, or null when it has none.
Handler BoundHandler(std::span<const EventBinding> bindings, std::string_view control);

// A front end's controls in the contract's terms, each asked for once by its name in the
// layout; the references must stay valid as long as the TMainWin made from them.
class ControlSet {
public:
    virtual Label& LabelNamed(std::string_view name) = 0;
    virtual EditBox& EditBoxNamed(std::string_view name) = 0;
    virtual CheckBox& CheckBoxNamed(std::string_view name) = 0;
    virtual ProgressBar& ProgressBarNamed(std::string_view name) = 0;

protected:
    ~ControlSet() = default;
};

// The controls TMainWin works on, taken from the front end's set.
MainControls NamedMainControls(Form& window, ControlSet& controls);
