#pragma once

// The window's own texts besides its layout, the same in every front end.

#include <string_view>

// After the window's caption in a build whose image is the stand-in.
inline constexpr std::u16string_view StandInTitleSuffix = u" (zastępczy obraz firmware – tylko do testów)";
// The title of every message box.
inline constexpr std::u16string_view MessageTitle = u"Kasetron";
// The buttons of the question before a write replaces settings the operator has not seen.
inline constexpr std::u16string_view WriteButtonCaption = u"Zapisz";
inline constexpr std::u16string_view CancelButtonCaption = u"Anuluj";
// Shown for an exception that no handler expected and that carries no text of its own.
inline constexpr std::u16string_view UnexpectedErrorText = u"Nieoczekiwany błąd.";
// Shown instead of the window on a Windows older than 10 version 1607, which cannot tell the
// window the DPI of its monitor.
inline constexpr std::u16string_view WindowsTooOldText = u"Kasetron wymaga Windows 10 w wersji 1607 lub nowszego.";
