#pragma once

// What the command line needs of the console it runs in; one file per platform
// (console_posix.cpp, console_win32.cpp), chosen by CMake.

// Whether standard error is a terminal, where upgrade progress is a bar redrawn in place.
bool ErrorStreamIsTerminal();
