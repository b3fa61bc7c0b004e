#pragma once

#include <ostream>

#include "CliArgs.h"

enum CliExitCode { ExitOk = 0, ExitUsage = 2, ExitNoLock = 3, ExitCommError = 4 };

// One operation as the window runs it: Connect, the command, ClosePort. Results go to
// `out`, messages, progress and the trace to `err`.
int RunCli(const CliRequest& request, std::ostream& out, std::ostream& err);
