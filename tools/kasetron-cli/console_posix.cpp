#include <unistd.h>

#include <cstdio>

#include "Console.h"

bool ErrorStreamIsTerminal()
{
    return isatty(fileno(stderr)) != 0;
}
