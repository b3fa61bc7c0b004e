#pragma once

// What the system says of its serial ports, beside the serial layer and from a file per
// platform (ports_posix.cpp, serial_win32.cpp): how the last open of each port went,
// and the ports as the tool sees them without opening any. The command line asks, and so
// does whoever picks the ports a search opens; the lock link never does.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "SystemErrorText.h"

namespace SerialOs {

enum class PortAccess {
    Usable,           // it opened; in a listing: nothing the system says stands against an open
    Missing,          // no device behind the port
    NoPermission,     // the user may not open the device
    Held,             // another program has the port
    Failed,           // another error of the system, in systemError
    NotConfigurable,  // it opened, but the system refused the line's settings (systemError)
};

struct OpenOutcome {
    std::string device;  // /dev/ttyUSB0, \\.\COM7; empty where no device stands for the port
    PortAccess access = PortAccess::Missing;
    int systemError = 0;  // errno, GetLastError()
    std::string group;    // NoPermission: the group whose members may open it; empty when none
    // NoPermission: the user is in that group, but this session started before they joined.
    bool groupNotInSession = false;
};

// How the last open of COM<port> went; Missing with no device while it has not been tried.
OpenOutcome LastOpen(int port);
// For the serial layer: keeps how an open of COM<port> went.
void RememberOpen(int port, OpenOutcome outcome);

// Why a serial device of the system is not one the tool scans.
enum class LeftOut {
    No,
    Console,      // a console of the system (/sys/class/tty/console/active)
    Placeholder,  // a ttyS the kernel keeps without a UART behind it
    BeyondRange,  // a port past COM32
    Bluetooth,    // a Bluetooth serial port of Windows: opening it connects to the paired device
};

// What the system says a device is; any of it may be unknown (empty).
struct DeviceDescription {
    std::string vendorId;   // a USB device's ids, four hex digits: "0403"
    std::string productId;  // "6001"
    std::string manufacturer;
    std::string product;
    std::string serial;
    std::string name;  // the name Windows gives the device
    // A USB adapter's latency timer: how long it may hold received bytes before passing them
    // on (sysfs latency_timer, FTDI's LatencyTimer on Windows); unknown where it has none.
    std::optional<unsigned> latencyTimerMs;
};

struct ListedPort {
    int port = 0;  // COM number; 0 for a device the table leaves out without one
    std::string device;
    LeftOut leftOut = LeftOut::No;
    // What an open would come to, as far as the node tells without one: Usable, Missing,
    // NoPermission, Failed (a folder) or NotConfigurable (no terminal: a file, a pipe, /dev/null).
    PortAccess access = PortAccess::Usable;
    std::string group;  // as in OpenOutcome
    DeviceDescription description;
    int systemError = 0;  // Failed, NotConfigurable: the error the open or the line's settings would meet
};

struct PortListing {
    bool fromVariable = false;  // the table is KASETRON_PORTS, not the system's
    std::vector<ListedPort> ports;
};

// Every serial port of the system, in COM order, then those left out. Opens no device: on a
// real UART even an open raises the modem lines.
PortListing ListPorts();

// Why Windows' COM<port> is left out, from the instance id SetupAPI gives the device behind
// it (empty where there is none). A Bluetooth port ("BTHENUM\...", in any case) is left out
// whatever its number: opening one makes Windows connect to the paired device, which blocks
// for seconds, and renumbering it would not change that.
LeftOut WindowsLeftOut(int port, std::string_view instanceId);

// The ports a search opens when nobody named any, as a port mask (bit k: COM(k+1)): COM1…COM32
// but those the listing leaves out, so that the scan skips what `ports` shows as left out.
std::uint32_t ScanMaskOf(const PortListing& listing);
// ScanMaskOf the system's listing: the window's search, and the command line's without a list
// of ports. A port named on purpose is tried all the same (a Bluetooth–RS-232 adapter).
std::uint32_t ScanMask();

}  // namespace SerialOs
