#include "ProcessExitOs.h"

namespace ProcessExitOs {

// Windows has no such signals: a console's Ctrl+C or close and the task manager end a
// program by the system's own means. What a program can catch there, exit() and
// std::terminate, ProcessExit.cpp covers on every platform.
void RunCleanupsOnTerminatingSignals()
{
}

}  // namespace ProcessExitOs
