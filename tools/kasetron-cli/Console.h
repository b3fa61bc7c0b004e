#pragma once

// What the command line needs of the console it runs in; one file per platform
// (console_posix.cpp, console_win32.cpp), chosen by CMake.

#include <memory>

// Whether standard error is a terminal, where upgrade progress is a bar redrawn in place.
bool ErrorStreamIsTerminal();

// Output whose reader has gone (`kasetron-cli identify | head -2`) makes the writes fail
// instead of ending the program: an upgrade under way runs to its end, the port is closed as
// always, and the exit code tells that output was lost.
void KeepRunningWhenOutputCloses();

// Standard output byte for byte, for text that carries its own line ends (the journal's CSV
// ends its lines in CR LF): Windows' C library would otherwise write each '\n' as CR LF into
// a file or a pipe.
void StandardOutputAsBytes();

// For its lifetime, what the program writes to std::cout and std::cerr (UTF-8, the texts are
// Polish) reaches a console as the letters meant. A Windows console shows bytes in its own
// code page, whatever it is: there the text goes to it as UTF-16 (WriteConsoleW), and the
// console's code page is left as the user had it. A terminal elsewhere takes UTF-8 as it is.
class ConsoleText {
public:
    ConsoleText();
    ~ConsoleText();
    ConsoleText(const ConsoleText&) = delete;
    ConsoleText& operator=(const ConsoleText&) = delete;

private:
    struct Streams;
    std::unique_ptr<Streams> streams_;
};
