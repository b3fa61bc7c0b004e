#pragma once

// The command line's account of the serial ports: after a search that found no lock, why
// ports that exist could not be opened. Every port it names, it names with its device.

#include <ostream>
#include <string>

#include "SerialPorts.h"

// "COM3"
std::string PortName(int port);
// "COM3 (/dev/ttyUSB0)"; "COM3" alone where no device stands for it.
std::string PortWithDevice(int port, const std::string& device);

// Why COM<port> could not be opened, with the fix, for an open that failed for another
// reason than a missing device; an empty text otherwise.
std::string OpenFailureLine(int port, const SerialOs::OpenOutcome& outcome);
