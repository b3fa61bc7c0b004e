// What Windows tells about a port nobody can use: the name of the device behind a COM port,
// and the serial adapters plugged in whose driver gives them no port (the ones Device Manager
// marks with a problem). Windows does not say which program holds a port.

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
// After windows.h: initguid.h makes devguid.h define the ports class's GUID here.
#include <initguid.h>
#include <devguid.h>
#include <setupapi.h>
#include <cfgmgr32.h>

#include <cwchar>
#include <optional>
#include <string>
#include <vector>

#include "DeviceText.h"
#include "PortDiagnosis.h"

namespace {

constexpr DWORD DosDeviceNameChars = 1024;
constexpr std::size_t DeviceIdListChars = 4096;  // a device's hardware or compatible ids, all of them

// A list property of a device (SPDRP_HARDWAREID, SPDRP_COMPATIBLEIDS): strings one after
// another, each ended by a null, the list by another.
std::vector<std::string> DeviceListProperty(HDEVINFO devices, SP_DEVINFO_DATA& device, DWORD property)
{
    // Two nulls kept at the end, whatever the system writes before them.
    std::vector<wchar_t> list(DeviceIdListChars, L'\0');
    const DWORD bytes = static_cast<DWORD>((list.size() - 2) * sizeof(wchar_t));
    if (!SetupDiGetDeviceRegistryPropertyW(devices, &device, property, nullptr, reinterpret_cast<BYTE*>(list.data()),
                                           bytes, nullptr))
        return {};
    std::vector<std::string> strings;
    for (const wchar_t* at = list.data(); *at != L'\0'; at += std::wcslen(at) + 1)
        strings.push_back(Utf8(at));
    return strings;
}

// The device's problem code (CM_PROB_*); nothing for a device that works.
std::optional<unsigned> ProblemCodeOf(DEVINST instance)
{
    ULONG status = 0;
    ULONG problem = 0;
    if (CM_Get_DevNode_Status(&status, &problem, instance, 0) != CR_SUCCESS || (status & DN_HAS_PROBLEM) == 0 ||
        problem == 0)
        return std::nullopt;
    return problem;
}

// A device of the ports class, or one that its ids show as a USB serial adapter, if it has a
// problem. An adapter without a driver is in no class yet: its ids alone tell what it is.
std::optional<SerialOs::AdapterWithoutPort> AdapterWithProblem(HDEVINFO devices, SP_DEVINFO_DATA& device)
{
    const SerialOs::AdapterIds ids =
        SerialOs::AdapterIdsOfWindowsDevice(DeviceListProperty(devices, device, SPDRP_HARDWAREID),
                                            DeviceListProperty(devices, device, SPDRP_COMPATIBLEIDS));
    if (ids.chip.empty() && device.ClassGuid != GUID_DEVCLASS_PORTS)
        return std::nullopt;
    const std::optional<unsigned> problemCode = ProblemCodeOf(device.DevInst);
    if (!problemCode)
        return std::nullopt;
    SerialOs::AdapterWithoutPort adapter;
    adapter.vendorId = ids.vendorId;
    adapter.productId = ids.productId;
    adapter.chip = ids.chip;
    adapter.manufacturer = DeviceTextProperty(devices, device, SPDRP_MFG);
    adapter.product = DeviceTextProperty(devices, device, SPDRP_DEVICEDESC);
    adapter.location = DeviceInstanceId(devices, device);
    adapter.problem = SerialOs::ProblemOfCode(*problemCode);
    adapter.problemCode = *problemCode;
    return adapter;
}

}  // namespace

namespace SerialOs {

std::vector<PortHolder> HoldersOf(const std::string&)
{
    return {};
}

std::vector<PortHolder> InterferersRunning()
{
    return {};
}

std::string SystemDeviceName(int port)
{
    const std::wstring name = L"COM" + std::to_wstring(port);
    // The first of the names the system gives is the one in use.
    wchar_t target[DosDeviceNameChars] = {};
    if (QueryDosDeviceW(name.c_str(), target, DosDeviceNameChars) == 0)
        return {};
    return Utf8(target);
}

std::vector<AdapterWithoutPort> AdaptersWithoutPort()
{
    std::vector<AdapterWithoutPort> adapters;
    const HDEVINFO devices = SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
    if (devices == INVALID_HANDLE_VALUE)
        return adapters;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD index = 0; SetupDiEnumDeviceInfo(devices, index, &device); ++index) {
        if (std::optional<AdapterWithoutPort> adapter = AdapterWithProblem(devices, device))
            adapters.push_back(std::move(*adapter));
    }
    SetupDiDestroyDeviceInfoList(devices);
    return adapters;
}

}  // namespace SerialOs
