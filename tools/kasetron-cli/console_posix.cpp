#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "Console.h"

bool ErrorStreamIsTerminal()
{
    return isatty(fileno(stderr)) != 0;
}

// Without this, a write to a closed pipe raises SIGPIPE, which ends the program mid-flash.
void KeepRunningWhenOutputCloses()
{
    signal(SIGPIPE, SIG_IGN);
}

// A file here takes the bytes as written.
void StandardOutputAsBytes()
{
}

// A terminal here decodes the program's UTF-8 by its locale: nothing to redirect.
struct ConsoleText::Streams {};

ConsoleText::ConsoleText() = default;
ConsoleText::~ConsoleText() = default;
