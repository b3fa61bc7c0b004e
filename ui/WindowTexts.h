#pragma once

// The window's own texts besides its layout, the same in every front end.

#include <string_view>

// The title of every message box.
inline constexpr std::u16string_view MessageTitle = u"Kasetron";
// Shown for an exception that no handler expected and that carries no text of its own.
inline constexpr std::u16string_view UnexpectedErrorText = u"Nieoczekiwany błąd.";
