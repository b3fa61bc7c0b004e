// The serial layer on the Windows communications API. A HANDLE crosses the seam as an
// integer; INVALID_HANDLE_VALUE has all bits set, which is the seam's InvalidHandle.
// Nothing here runs at the program's exit (ProcessExit.h): Windows keeps no line settings of
// its own to put back, the driver's state is the program's, and the system closes the handle
// of a program that has ended.

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
// After windows.h: initguid.h makes devguid.h define the ports class's GUID here.
#include <initguid.h>
#include <devguid.h>
#include <setupapi.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DeviceText.h"
#include "RS232.h"
#include "SerialOs.h"
#include "SerialPorts.h"

static_assert(sizeof(DCB) == 28, "the line state structure the driver expects is 28 bytes");

// The usual flow control characters, for a driver that reports two equal ones.
constexpr char Xon = 0x11;
constexpr char Xoff = 0x13;

constexpr std::string_view ComPrefix = "COM";
constexpr DWORD DosDeviceNamesChars = 65536;  // doubled while the system asks for more

namespace {

HANDLE AsWin32(SerialOs::PortHandle handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

// The "\\.\" prefix names the device directly; without it COM10 and above do not open.
std::string DeviceName(int port)
{
    return "\\\\.\\COM" + std::to_string(port);
}

BYTE ParityCode(SerialOs::Parity parity)
{
    switch (parity) {
    case SerialOs::Parity::Odd:
        return ODDPARITY;
    case SerialOs::Parity::Even:
        return EVENPARITY;
    case SerialOs::Parity::None:
        break;
    }
    return NOPARITY;
}

// One ReadFile/WriteFile moves at most a DWORD's worth of bytes.
DWORD TransferLength(std::size_t bytes)
{
    return static_cast<DWORD>(std::min<std::size_t>(bytes, MAXDWORD));
}

// Sets every field the lock's line needs; the XON/XOFF limits and characters, the error,
// end-of-file and event characters and fTXContinueOnXoff stay as the driver reported them
// (the characters unless they are equal).
void ApplyLineSettings(DCB& dcb, const SerialOs::LineSettings& settings)
{
    dcb.DCBlength = sizeof(DCB);
    dcb.BaudRate = settings.baud;
    dcb.fBinary = TRUE;
    // A parity bit may go on the line, but received bytes are never checked against it.
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = settings.dtrOn ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fRtsControl = settings.rtsOn ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
    dcb.fAbortOnError = FALSE;
    dcb.ByteSize = settings.dataBits;
    dcb.Parity = ParityCode(settings.parity);
    dcb.StopBits = settings.twoStopBits ? TWOSTOPBITS : ONESTOPBIT;
    // Some USB drivers report both characters as 0, and SetCommState refuses equal ones even
    // with XON/XOFF off, where they mean nothing.
    if (dcb.XonChar == dcb.XoffChar) {
        dcb.XonChar = Xon;
        dcb.XoffChar = Xoff;
    }
}

// Windows reports a port that another program has open as access denied.
SerialOs::PortAccess AccessAfterFailedOpen(DWORD error)
{
    switch (error) {
    case ERROR_ACCESS_DENIED:
        return SerialOs::PortAccess::Held;
    case ERROR_FILE_NOT_FOUND:
        return SerialOs::PortAccess::Missing;
    default:
        return SerialOs::PortAccess::Failed;
    }
}

// The number n of a name "COMn" (any case), or 0.
int ComNumber(std::string_view name)
{
    if (name.size() <= ComPrefix.size() ||
        !std::equal(ComPrefix.begin(), ComPrefix.end(), name.begin(),
                    [](char a, char b) { return a == std::toupper(static_cast<unsigned char>(b)); }))
        return 0;
    int number = 0;
    const char* end = name.data() + name.size();
    const auto [stop, error] = std::from_chars(name.data() + ComPrefix.size(), end, number);
    return error == std::errc{} && stop == end && number > 0 ? number : 0;
}

// The COM ports the system has, in number order, from its DOS device names: asking for the
// names opens no device.
std::vector<int> ComPortNumbers()
{
    std::vector<char> names(DosDeviceNamesChars);
    DWORD length = 0;
    while ((length = QueryDosDeviceA(nullptr, names.data(), static_cast<DWORD>(names.size()))) == 0) {
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER)
            return {};
        names.resize(names.size() * 2);
    }
    std::vector<int> numbers;
    for (std::size_t at = 0; at < length && names[at] != '\0';) {
        const std::string_view name(names.data() + at);
        if (const int number = ComNumber(name))
            numbers.push_back(number);
        at += name.size() + 1;
    }
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    return numbers;
}

// The "PortName" value of a device's parameters: the COM name it was given.
int PortNumberIn(HKEY parameters)
{
    wchar_t name[RegistryTextChars] = {};
    DWORD bytes = sizeof name - sizeof name[0];
    const bool read = RegQueryValueExW(parameters, L"PortName", nullptr, nullptr, reinterpret_cast<BYTE*>(name),
                                       &bytes) == ERROR_SUCCESS;
    return read ? ComNumber(Utf8(name)) : 0;
}

// FTDI's driver keeps its adapter's latency timer, in milliseconds, among the parameters.
std::optional<unsigned> LatencyTimerIn(HKEY parameters)
{
    DWORD type = 0;
    DWORD milliseconds = 0;
    DWORD bytes = sizeof milliseconds;
    if (RegQueryValueExW(parameters, L"LatencyTimer", nullptr, &type, reinterpret_cast<BYTE*>(&milliseconds),
                         &bytes) != ERROR_SUCCESS ||
        type != REG_DWORD || bytes != sizeof milliseconds)
        return std::nullopt;
    return milliseconds;
}

// What SetupAPI says of the device behind a port.
struct PortDevice {
    int port = 0;            // from the PortName of its parameters; 0 where it is no COM port (LPT1)
    std::string instanceId;  // "FTDIBUS\VID_0403+PID_6001+A50285BIA\0000"
    std::string name;        // the name Device Manager shows: "USB Serial Port (COM7)"
    std::optional<unsigned> latencyTimerMs;
};

// The device's parameters are its registry key for the driver (DIREG_DEV).
PortDevice Described(HDEVINFO devices, SP_DEVINFO_DATA& device)
{
    PortDevice described{0, DeviceInstanceId(devices, device), DeviceTextProperty(devices, device, SPDRP_FRIENDLYNAME),
                          std::nullopt};
    const HKEY parameters = SetupDiOpenDevRegKey(devices, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (parameters != INVALID_HANDLE_VALUE) {
        described.port = PortNumberIn(parameters);
        described.latencyTimerMs = LatencyTimerIn(parameters);
        RegCloseKey(parameters);
    }
    return described;
}

// The devices of the ports present, by port number, as Device Manager lists them under
// "Ports (COM & LPT)".
std::map<int, PortDevice> PortDevices()
{
    std::map<int, PortDevice> found;
    const HDEVINFO devices = SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (devices == INVALID_HANDLE_VALUE)
        return found;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD index = 0; SetupDiEnumDeviceInfo(devices, index, &device); ++index) {
        PortDevice described = Described(devices, device);
        if (described.port != 0)
            found[described.port] = std::move(described);
    }
    SetupDiDestroyDeviceInfoList(devices);
    return found;
}

}  // namespace

namespace SerialOs {

PortHandle OpenDevice(int port)
{
    const std::string name = DeviceName(port);
    // No sharing: a port another program holds fails to open, like a missing one.
    const HANDLE handle =
        CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        RememberOpen(port, {name, AccessAfterFailedOpen(error), static_cast<int>(error), {}, false});
    } else {
        RememberOpen(port, {name, PortAccess::Usable, 0, {}, false});
    }
    return reinterpret_cast<PortHandle>(handle);
}

bool ConfigureLine(PortHandle handle, const LineSettings& settings)
{
    DCB dcb{};
    dcb.DCBlength = sizeof(DCB);
    if (!GetCommState(AsWin32(handle), &dcb))
        return false;
    ApplyLineSettings(dcb, settings);
    return SetCommState(AsWin32(handle), &dcb) != FALSE;
}

bool SetQueueSizes(PortHandle handle, int inQueue, int outQueue)
{
    if (inQueue < 0 || outQueue < 0)
        return false;
    return SetupComm(AsWin32(handle), static_cast<DWORD>(inQueue), static_cast<DWORD>(outQueue)) != FALSE;
}

bool SetTimeouts(PortHandle handle, const Timeouts& timeouts)
{
    COMMTIMEOUTS commTimeouts{};
    commTimeouts.ReadIntervalTimeout = timeouts.readIntervalMs;
    commTimeouts.ReadTotalTimeoutMultiplier = timeouts.readPerByteMs;
    commTimeouts.ReadTotalTimeoutConstant = timeouts.readConstantMs;
    commTimeouts.WriteTotalTimeoutMultiplier = timeouts.writePerByteMs;
    commTimeouts.WriteTotalTimeoutConstant = timeouts.writeConstantMs;
    return SetCommTimeouts(AsWin32(handle), &commTimeouts) != FALSE;
}

// The driver enforces the total timeouts set above. Its count is taken whatever the call
// returned: it is zeroed before the transfer and counts only the bytes that really moved.
std::size_t WriteWithDeadline(PortHandle handle, std::span<const std::uint8_t> bytes)
{
    DWORD written = 0;
    WriteFile(AsWin32(handle), bytes.data(), TransferLength(bytes.size()), &written, nullptr);
    return written;
}

std::size_t ReadWithDeadline(PortHandle handle, std::span<std::uint8_t> buffer)
{
    DWORD received = 0;
    ReadFile(AsWin32(handle), buffer.data(), TransferLength(buffer.size()), &received, nullptr);
    return received;
}

// The driver's queue is purged unread: reading it first would take ClearCommError, which
// also clears the error flags that ReadLineErrors reports.
std::size_t DiscardInput(PortHandle handle, std::span<std::uint8_t>)
{
    PurgeComm(AsWin32(handle), PURGE_RXCLEAR);
    return 0;
}

std::optional<ModemLines> ReadModemLines(PortHandle handle)
{
    DWORD lines = 0;
    if (!GetCommModemStatus(AsWin32(handle), &lines))
        return std::nullopt;
    return ModemLines{(lines & MS_CTS_ON) != 0, (lines & MS_DSR_ON) != 0, (lines & MS_RING_ON) != 0,
                      (lines & MS_RLSD_ON) != 0};
}

// Windows keeps flags, not counts, and clears them as it answers.
std::optional<LineErrorCounts> ReadLineErrors(PortHandle handle)
{
    DWORD errors = 0;
    if (!ClearCommError(AsWin32(handle), &errors, nullptr))
        return std::nullopt;
    const auto flagged = [errors](DWORD flags) { return static_cast<std::uint32_t>((errors & flags) != 0); };
    return LineErrorCounts{flagged(CE_FRAME), flagged(CE_RXPARITY), flagged(CE_OVERRUN | CE_RXOVER), flagged(CE_BREAK)};
}

void CloseDevice(PortHandle handle)
{
    CloseHandle(AsWin32(handle));
}

// Windows keeps no permissions on COM ports that a listing could read: a port the system has
// is usable as far as can be known without opening it.
PortListing ListPorts()
{
    const std::map<int, PortDevice> devices = PortDevices();
    PortListing listing;
    for (const int port : ComPortNumbers()) {
        ListedPort listed;
        listed.port = port;
        listed.device = DeviceName(port);
        const auto found = devices.find(port);
        const PortDevice described = found != devices.end() ? found->second : PortDevice{};
        listed.leftOut = WindowsLeftOut(port, described.instanceId);
        listed.description.name = described.name;
        listed.description.latencyTimerMs = described.latencyTimerMs;
        listing.ports.push_back(std::move(listed));
    }
    return listing;
}

int LastSystemError()
{
    return static_cast<int>(GetLastError());
}

void SleepMs(unsigned milliseconds)
{
    Sleep(milliseconds);
}

}  // namespace SerialOs
