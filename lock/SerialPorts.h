#pragma once

// What the system says of its serial ports, beside the serial layer and from the same file
// per platform (serial_posix.cpp, serial_win32.cpp): how the last open of each port went.
// The command line asks; the lock link never does.

#include <string>

namespace SerialOs {

enum class PortAccess {
    Usable,        // it opened; in a listing: nothing the system says stands against an open
    Missing,       // no device behind the port
    NoPermission,  // the user may not open the device
    Held,          // another program has the port
    Failed,        // another error of the system, in systemError
};

struct OpenOutcome {
    std::string device;  // /dev/ttyUSB0, \\.\COM7; empty where no device stands for the port
    PortAccess access = PortAccess::Missing;
    int systemError = 0;  // errno, GetLastError()
    std::string group;    // NoPermission: the group whose members may open it; empty when none
};

// How the last open of COM<port> went; Missing with no device while it has not been tried.
OpenOutcome LastOpen(int port);
// For the serial layer: keeps how an open of COM<port> went.
void RememberOpen(int port, OpenOutcome outcome);

}  // namespace SerialOs
