#pragma once

#include <cstdint>
#include <ostream>
#include <span>

#include "CliArgs.h"
#include "FirmwareImage.h"

// When more than one applies, the lowest non-zero code wins: what happened to the lock (no
// lock, a communication error) says more than a firmware image that could not be used, and
// either says more than output that could not be written.
enum CliExitCode {
    ExitOk = 0,
    ExitUsage = 2,
    ExitNoLock = 3,
    ExitCommError = 4,
    ExitInvalidImage = 5,  // an upgrade was due but the image failed its check; --version: the image is invalid
    ExitOutputLost = 6,    // the results could not all be written (a full disk, a closed pipe)
};

// One operation as the window runs it: Connect, the command, ClosePort. Results go to
// `out`, messages, progress and the trace to `err`; `out` is flushed before the code is
// chosen, so that a failed write counts. `image` is the firmware an older lock is upgraded to.
int RunCli(const CliRequest& request, std::ostream& out, std::ostream& err,
           std::span<const std::uint8_t> image = BuiltInImage());
