#pragma once

// The command line's account of the serial ports: the `ports` listing, and, after a search
// that found no lock, the ports beyond its reach. Every port it names, it names with its
// device.

#include <ostream>
#include <string>
#include <vector>

#include "SerialPorts.h"
#include "Texts.h"


// One line per port, in the listing's order: COM name, device, state, what the system says
// the device is, an adapter's latency timer with what it costs, and the fix for a missing
// permission; with json, an array of objects. Where the table comes from KASETRON_PORTS, or
// is empty, a note says so on `err`.
void PrintPortListing(const SerialOs::PortListing& listing, bool json, std::ostream& out, std::ostream& err);

// What lowers a USB adapter's latency timer on this system, for the listing; one file per
// platform (latency_posix.cpp, latency_win32.cpp).
const char* LatencyTimerRemedy();

// After a search that found no lock, a line for each port numbered past COM32, which no search
// reaches, with how to bring it into range: Windows' Device Manager, or KASETRON_PORTS where
// the table comes from there. Empty where there is none.
std::string PortsBeyondRangeText(const SerialOs::PortListing& listing);

// The ports numbered past COM32, in the listing's order.
std::vector<SerialOs::ListedPort> PortsBeyondRange(const SerialOs::PortListing& listing);
