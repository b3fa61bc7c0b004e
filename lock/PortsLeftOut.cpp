// Which ports a search leaves out unasked: the same for every platform, over what the
// platform's listing says of each port.

#include <algorithm>
#include <cctype>

#include "P40Bank.h"
#include "SerialPorts.h"

namespace {

// The bus driver Windows' own Bluetooth stack puts in the instance id of every device it
// enumerates, a virtual serial port among them.
constexpr std::string_view BluetoothEnumerator = "BTHENUM\\";

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char expected, char actual) {
               return expected == std::toupper(static_cast<unsigned char>(actual));
           });
}

}  // namespace

namespace SerialOs {

LeftOut WindowsLeftOut(int port, std::string_view instanceId)
{
    if (StartsWithIgnoringCase(instanceId, BluetoothEnumerator))
        return LeftOut::Bluetooth;
    return port > LastPort ? LeftOut::BeyondRange : LeftOut::No;
}

std::uint32_t ScanMaskOf(const PortListing& listing)
{
    std::uint32_t mask = AllPorts;
    for (const ListedPort& listed : listing.ports) {
        if (listed.leftOut != LeftOut::No && listed.port >= FirstPort && listed.port <= LastPort)
            mask &= ~(1u << (listed.port - FirstPort));
    }
    return mask;
}

std::uint32_t ScanMask()
{
    return ScanMaskOf(ListPorts());
}

}  // namespace SerialOs
