/*
 * Ties the layout's control names to the objects and handlers that the window's behaviour works
 * with.
 */
#include "Bindings.h"

MainControls NamedMainControls(Form& window, ControlSet& controls)
{
    // Filled by position, so the order must match MainControls' members: two labels swapped here
    // would still compile.
    return {window,
            controls.LabelNamed("DevLbl"),
            controls.LabelNamed("T1Lbl"),
            controls.LabelNamed("T2Lbl"),
            controls.LabelNamed("T3Lbl"),
            controls.LabelNamed("UpgrLbl"),
            controls.EditBoxNamed("T1Edit"),
            controls.EditBoxNamed("T2Edit"),
            controls.EditBoxNamed("T3Edit"),
            controls.EditBoxNamed("NEdit"),
            controls.EditBoxNamed("K1Edit"),
            controls.EditBoxNamed("K2Edit"),
            controls.CheckBoxNamed("CBx1"),
            controls.CheckBoxNamed("CBx2"),
            controls.ProgressBarNamed("WrProgrBar"),
            controls.ProgressBarNamed("RdProgrBar"),
            controls.ProgressBarNamed("UpgrProgrBar")};
}

Handler BoundHandler(std::span<const EventBinding> bindings, std::string_view control)
{
    for (const EventBinding& binding : bindings) {
        if (binding.control == control)
            return binding.handler;
    }
    // An ordinary result, not an error: K1Edit, for one, has no entry in ChangeBindings.
    return nullptr;
}
