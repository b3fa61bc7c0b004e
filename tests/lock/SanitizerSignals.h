#pragma once

// A sanitizer built into a test program, and alike into the programs it starts, takes the
// crash signals (SIGSEGV, SIGBUS, SIGFPE) for its own reports. The program's exits leave a
// signal that already has a handler to that handler, so a test of such a signal has nothing
// to show in that build.

#include <signal.h>

inline bool HandledBySanitizer(int signal)
{
    struct sigaction current {};
    return sigaction(signal, nullptr, &current) == 0 && current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN;
}
