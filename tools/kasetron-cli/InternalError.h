#pragma once

// The command line's last word on a fault of its own: an exception that nothing in the
// program expected. Caught in main rather than left to std::terminate, it unwinds the stack,
// so a port still open is closed as always (line settings, driver, exclusive mode back), and
// the program ends with an exit code of its own instead of an abort.

#include <functional>
#include <ostream>

// Runs `body` and returns its exit code; an exception that escapes it is named on `err`
// ("kasetron-cli: błąd wewnętrzny: " and its what(), or that it is not a standard exception)
// and gives ExitInternalError.
int CatchInternalErrors(const std::function<int()>& body, std::ostream& err);
