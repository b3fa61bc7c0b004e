#pragma once

#include <cstdint>
#include <ostream>
#include <span>

#include "CliArgs.h"
#include "FirmwareImage.h"

// When more than one error applies, the lowest wins: what happened to the lock (no lock, a
// communication error) says more than a firmware image that could not be used, and either
// says more than output that could not be written. ExitDiffers is a result, as diff's 1 is:
// any error wins over it, so that "differs" always means the lock was read and compared.
enum CliExitCode {
    ExitOk = 0,
    ExitDiffers = 1,  // compare: a field of the lock differs from the file's
    ExitUsage = 2,  // also a file that cannot be used, a record that cannot be restored
    ExitNoLock = 3,
    ExitCommError = 4,
    // An upgrade was due but the image was not sent: it failed its check, or it is the stand-in
    // and KASETRON_STANDIN_UPGRADE is not 1. --version: the image is invalid.
    ExitInvalidImage = 5,
    ExitOutputLost = 6,    // the results could not all be written (a full disk, a closed pipe)
    ExitInternalError = 70,  // an exception nothing expected reached main (sysexits' EX_SOFTWARE)
};

// One operation as the window runs it: Connect, the command, ClosePort. Results go to
// `out`, messages, progress and the trace to `err`; `out` is flushed before the code is
// chosen, so that a failed write counts. `image` is the firmware an older lock is upgraded to.
int RunCli(const CliRequest& request, std::ostream& out, std::ostream& err,
           std::span<const std::uint8_t> image = BuiltInImage());
