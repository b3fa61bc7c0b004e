#pragma once

// What the system can tell, beyond a search, about why no lock answers: which programs hold a
// port, and which serial adapters are plugged in without a port. It takes a few seconds at
// most and sends nothing on any line. One file per platform (diagnosis_posix.cpp,
// diagnosis_win32.cpp); the command line's `doctor` asks, the search never does.

#include <string>
#include <string_view>
#include <vector>

namespace SerialOs {

// A program known to open serial ports that are not its own.
enum class Interferer {
    None,
    ModemManager,  // probes every new ttyACM/ttyUSB port for seconds after it appears
    Brltty,        // claims adapters whose chips braille displays also use
    Gpsd,          // opens ports it is told of, or finds by hot-plug, and keeps them
};

struct PortHolder {
    long pid = 0;      // 0 where the system does not say
    std::string name;  // the process's name ("minicom"); empty where unknown
    bool fromLockFile = false;  // named by a UUCP lock file (/var/lock/LCK..ttyUSB0), not seen open
    Interferer interferer = Interferer::None;
};

// The programs that hold `device` (/dev/ttyUSB0): every process with it among its open files,
// and the PID of a UUCP lock file for it. Empty where nobody does or the system cannot say
// (Windows never names the process).
std::vector<PortHolder> HoldersOf(const std::string& device);

// Known interferers running now, whatever they hold: their name where they run.
std::vector<PortHolder> InterferersRunning();

// Windows' own name of the device behind COM<port> (QueryDosDevice: "\Device\VCP0"), which an
// administrator can look up in other tools; empty on Linux and where there is none.
std::string SystemDeviceName(int port);

// Why an adapter has no port.
enum class AdapterProblem {
    NoTty,          // Linux: its interface has no tty (no driver bound, or one took it away)
    DriverRefuses,  // Windows problem code 10: the driver does not start (imitation PL2303)
    NoDriver,       // Windows problem code 28
    Disabled,       // Windows problem code 22
    Other,          // Windows: another problem code, in problemCode
};

// A USB serial adapter (FTDI, Prolific, Silicon Labs, WCH, CDC ACM) that has no port.
struct AdapterWithoutPort {
    std::string vendorId;   // four lower-case hex digits: "0403"
    std::string productId;  // "6001"
    std::string chip;       // "FTDI", "Prolific", "Silicon Labs", "WCH", "CDC ACM"
    std::string manufacturer;
    std::string product;
    std::string location;  // the sysfs path of the USB interface; Windows' device instance id
    AdapterProblem problem = AdapterProblem::NoTty;
    unsigned problemCode = 0;  // Windows' CM_PROB_* value; 0 on Linux
    bool brlttyRunning = false;  // Linux: brltty runs now
    bool brlttyRule = false;     // Linux: a udev rule of brltty's names this chip
};

std::vector<AdapterWithoutPort> AdaptersWithoutPort();

// What both platforms' files share (PortDiagnosis.cpp): the USB serial chips the tool knows,
// and how Windows names an adapter and its trouble.

// An adapter known by its USB class (communications, abstract control model) rather than its
// maker.
inline constexpr std::string_view CdcAcmChip = "CDC ACM";

// The chip maker behind a USB vendor id (four hex digits, any case): "FTDI", "Prolific",
// "Silicon Labs", "WCH"; empty for any other vendor.
std::string ChipOfVendor(std::string_view vendorId);

// What a device's ids say of it as a serial adapter; any field may be empty.
struct AdapterIds {
    std::string vendorId;   // lower case, as in AdapterWithoutPort
    std::string productId;
    std::string chip;       // by the vendor, else "CDC ACM" by the class, else empty
};

// Windows' hardware ids of a device ("USB\VID_067B&PID_2303&REV_0300", or an FTDI port's
// "FTDIBUS\COMPORT&VID_0403&PID_6001") and its compatible ids ("USB\Class_02&SubClass_02&Prot_01").
// The USB ids come from the first hardware id that has both.
AdapterIds AdapterIdsOfWindowsDevice(const std::vector<std::string>& hardwareIds,
                                     const std::vector<std::string>& compatibleIds);

// Windows' problem code of a device (CM_PROB_*, not 0) as the reason it has no port.
AdapterProblem ProblemOfCode(unsigned problemCode);

}  // namespace SerialOs
