#pragma once

// How the window words an exception that no handler expected, the same in every front end.

#include <string>

// The text of the exception being handled: what() of a standard exception (UTF-8), or
// "Nieoczekiwany błąd." for anything else. Call only inside a catch block.
std::u16string HandledExceptionText();
