#pragma once

// How the Win32 window and its controls are known: the window by its class, each control by
// its control ID, which is its row in the layout table counted from FirstControlId. Whoever
// looks at the window from outside (the Wine tests' probe) finds a control by its name so.

#include <cstddef>
#include <optional>

#include "Layout.h"

inline constexpr wchar_t MainWindowClass[] = L"TMainWin";
inline constexpr int FirstControlId = 100;

inline int ControlId(std::size_t row)
{
    return FirstControlId + static_cast<int>(row);
}

// The layout row of a control ID, or nothing for an ID that is no control of the table.
inline std::optional<std::size_t> LayoutRow(int controlId)
{
    if (controlId < FirstControlId || controlId >= ControlId(MainLayout.size()))
        return std::nullopt;
    return static_cast<std::size_t>(controlId - FirstControlId);
}
