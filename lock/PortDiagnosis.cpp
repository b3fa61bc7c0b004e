// The part of the port diagnosis that is the same on every platform: the USB serial chips the
// tool knows by their vendor, and what Windows' ids and problem codes of a device say.

#include "PortDiagnosis.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace {

struct KnownVendor {
    std::string_view vendorId;
    std::string_view chip;
};

constexpr std::array KnownVendors{
    KnownVendor{"0403", "FTDI"},
    KnownVendor{"067b", "Prolific"},
    KnownVendor{"10c4", "Silicon Labs"},
    KnownVendor{"1a86", "WCH"},
};

// Windows' CM_PROB_* codes that have a reason of their own.
constexpr unsigned ProblemFailedStart = 10;
constexpr unsigned ProblemDisabled = 22;
constexpr unsigned ProblemFailedInstall = 28;

// In an id upper-cased: "USB\VID_067B&PID_2303", "USB\CLASS_02&SUBCLASS_02&PROT_01".
constexpr std::string_view VendorKey = "VID_";
constexpr std::string_view ProductKey = "PID_";
constexpr std::string_view CdcAcmClass = "CLASS_02&SUBCLASS_02";
constexpr std::string_view UsbClassKey = "USB\\CLASS_";  // not USB\DEVCLASS_, a composite device's
constexpr std::string_view VendorSpecificClass = "USB\\CLASS_FF";
constexpr std::size_t UsbIdDigits = 4;
// The buses a serial chip's port sits on: USB itself, and the bus FTDI's driver makes of its
// chip's ports. An HID bridge of the same maker (HID\VID_10C4&PID_EA90) is none of them.
constexpr std::array SerialBuses{std::string_view("USB\\"), std::string_view("FTDIBUS\\")};

std::string Lower(std::string_view text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

std::string Upper(std::string_view text)
{
    std::string upper(text);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return upper;
}

// The four hex digits after `key` in an upper-cased id, in lower case; empty where there are
// none.
std::string UsbIdAfter(std::string_view id, std::string_view key)
{
    const std::size_t at = id.find(key);
    if (at == std::string_view::npos)
        return {};
    const std::string_view digits = id.substr(at + key.size(), UsbIdDigits);
    const bool hex = std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
    return digits.size() == UsbIdDigits && hex ? Lower(digits) : std::string();
}

bool NamesCdcAcmClass(const std::string& compatibleId)
{
    return Upper(compatibleId).find(CdcAcmClass) != std::string::npos;
}

// A USB class other than a serial chip's: the maker's own (FF) or CDC ACM. A hub (09) or an
// HID device (03) of a chip maker is no port.
bool NamesAnotherClass(const std::string& compatibleId)
{
    const std::string upper = Upper(compatibleId);
    return upper.starts_with(UsbClassKey) && !upper.starts_with(VendorSpecificClass) && !NamesCdcAcmClass(upper);
}

bool OnASerialBus(std::string_view upperId)
{
    return std::any_of(SerialBuses.begin(), SerialBuses.end(),
                       [&](std::string_view bus) { return upperId.starts_with(bus); });
}

}  // namespace

namespace SerialOs {

std::string ChipOfVendor(std::string_view vendorId)
{
    const std::string lower = Lower(vendorId);
    const auto known = std::find_if(KnownVendors.begin(), KnownVendors.end(),
                                    [&](const KnownVendor& vendor) { return vendor.vendorId == lower; });
    return known != KnownVendors.end() ? std::string(known->chip) : std::string();
}

AdapterIds AdapterIdsOfWindowsDevice(const std::vector<std::string>& hardwareIds,
                                     const std::vector<std::string>& compatibleIds)
{
    AdapterIds ids;
    bool onASerialBus = false;
    for (const std::string& id : hardwareIds) {
        const std::string upper = Upper(id);
        std::string vendorId = UsbIdAfter(upper, VendorKey);
        std::string productId = UsbIdAfter(upper, ProductKey);
        if (!vendorId.empty() && !productId.empty()) {
            ids.vendorId = std::move(vendorId);
            ids.productId = std::move(productId);
            onASerialBus = OnASerialBus(upper);
            break;
        }
    }
    const bool anotherClass = std::any_of(compatibleIds.begin(), compatibleIds.end(), NamesAnotherClass);
    if (onASerialBus && !anotherClass)
        ids.chip = ChipOfVendor(ids.vendorId);
    if (ids.chip.empty() && std::any_of(compatibleIds.begin(), compatibleIds.end(), NamesCdcAcmClass))
        ids.chip = CdcAcmChip;
    return ids;
}

AdapterProblem ProblemOfCode(unsigned problemCode)
{
    switch (problemCode) {
    case ProblemFailedStart:
        return AdapterProblem::DriverRefuses;
    case ProblemFailedInstall:
        return AdapterProblem::NoDriver;
    case ProblemDisabled:
        return AdapterProblem::Disabled;
    default:
        return AdapterProblem::Other;
    }
}

}  // namespace SerialOs
