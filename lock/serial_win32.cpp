// The serial layer on the Windows communications API. A HANDLE crosses the seam as an
// integer; INVALID_HANDLE_VALUE has all bits set, which is the seam's InvalidHandle.

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <algorithm>
#include <string>

#include "SerialOs.h"
#include "SerialPorts.h"

static_assert(sizeof(DCB) == 28, "the line state structure the driver expects is 28 bytes");

// The usual flow control characters, for a driver that reports two equal ones.
constexpr char Xon = 0x11;
constexpr char Xoff = 0x13;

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
        RememberOpen(port, {name, AccessAfterFailedOpen(error), static_cast<int>(error), {}});
    } else {
        RememberOpen(port, {name, PortAccess::Usable, 0, {}});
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

void CloseDevice(PortHandle handle)
{
    CloseHandle(AsWin32(handle));
}

void SleepMs(unsigned milliseconds)
{
    Sleep(milliseconds);
}

// Windows keeps no line settings of its own to put back: the driver's state is the
// program's, and the system closes the handle of a program that is ended.
void RestoreLinesOnTermination()
{
}

}  // namespace SerialOs
