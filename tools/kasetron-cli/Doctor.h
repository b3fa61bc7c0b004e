#pragma once

// `doctor`: why no lock answers, port by port, with the checks a search leaves out (who holds
// a port, other speeds, adapters without a port, programs that take ports). Sends nothing but
// the identify request; journals nothing, since it changes nothing on any lock.

#include <ostream>

#include "CliArgs.h"

// A line per port, adapter and interferer on `out`, or with --json one object:
// {"ports": […], "adapters_without_port": […], "interferers": […]}. ExitOk when a lock answers
// at 9600 on some port, ExitNoLock otherwise.
int RunDoctor(const CliRequest& request, std::ostream& out, std::ostream& err);
