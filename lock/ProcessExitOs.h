#pragma once

// What the exits of ProcessExit.h need from the platform, one file each
// (process_exit_posix.cpp, process_exit_win32.cpp), chosen by CMake.

namespace ProcessExitOs {

// Has every signal that would end the process run the cleanups first.
void RunCleanupsOnTerminatingSignals();

}  // namespace ProcessExitOs
