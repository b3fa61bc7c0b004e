#include <unistd.h>

#include <cstdio>

#include "Console.h"

bool ErrorStreamIsTerminal()
{
    return isatty(fileno(stderr)) != 0;
}

// A terminal here decodes the program's UTF-8 by its locale: nothing to redirect.
struct ConsoleText::Streams {};

ConsoleText::ConsoleText() = default;
ConsoleText::~ConsoleText() = default;
