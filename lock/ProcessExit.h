#pragma once

// Work that must be done however the process ends: a port's line put back as it was found,
// a journal's last line written. A cleanup registered here runs at most once, at the first
// of these exits:
//   - exit(): main returning, or a library ending the program (Qt when its X server is gone);
//   - std::terminate: an exception that nothing caught, a throw out of a noexcept function;
//   - a signal whose default action ends the process (Ctrl+C, kill, a closed terminal,
//     alarm, a crash…): the cleanups run in its handler, and then the process ends by the
//     signal's own default action, as it would have without them.
// So a cleanup makes only async-signal-safe calls (write, tcsetattr, ioctl) on memory it
// prepared beforehand: no allocation, no lock, no stdio, no exception.

#include <cstddef>

using ProcessExitCleanup = void (*)();

// A few modules register one cleanup each.
inline constexpr std::size_t ProcessExitCleanupCapacity = 8;

// Adds `cleanup`; registering the same function again changes nothing. False when every place
// is taken. Any thread, any time.
bool OnProcessExit(ProcessExitCleanup cleanup);

// For a program's start, before its first thread: from here on the cleanups run on each of
// the exits above. A signal the program was started to ignore (nohup, a background job) or
// ignores on purpose stays ignored, and a signal someone else already handles is left to
// that handler. Calling it again changes nothing.
void RunCleanupsOnEveryExit();

// Runs every registered cleanup that has not run yet, in the order registered. What each
// exit above calls; async-signal-safe.
void RunProcessExitCleanups();
