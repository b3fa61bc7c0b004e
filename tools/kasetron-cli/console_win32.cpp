#include <io.h>

#include <cstdio>

#include "Console.h"

bool ErrorStreamIsTerminal()
{
    return _isatty(_fileno(stderr)) != 0;
}
