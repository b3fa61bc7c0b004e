#pragma once

// A system error in the operator's language. The system's own message would be in the
// language of its installation, English on most: every error the tools show is Polish, with
// the number where the words do not say it all.

#include <string>
#include <system_error>

namespace SerialOs {

// An error number of the system (errno on POSIX, GetLastError() on Windows) in Polish words
// ("nie ma takiego pliku ani katalogu"); "błąd systemu 1234" for one without words of its own.
// One file per platform (ports_posix.cpp, serial_win32.cpp).
std::string SystemErrorText(int systemError);

// The same for an error of the standard library (std::filesystem's), by what it stands for.
std::string SystemErrorText(const std::error_code& error);

// Polish words for an errno value; nullptr where there are none. On Windows too: the C
// library and std::filesystem report errno values there as well.
const char* ErrnoWords(int errnoValue);

// "błąd systemu 1234": the number alone, for an error without words.
std::string SystemErrorNumberText(int systemError);

}  // namespace SerialOs
