#include "PortReport.h"

namespace {

using SerialOs::PortAccess;

// Joining the group that may open the device is the fix; where no group may, only an
// administrator can give access.
std::string PermissionFix(const std::string& group)
{
    if (group.empty())
        return "żadna grupa nie ma do niego dostępu: poproś administratora o uprawnienia";
    return "dostęp daje grupa " + group + ": sudo usermod -aG " + group +
           " $USER, potem wyloguj się i zaloguj ponownie";
}

}  // namespace

std::string PortName(int port)
{
    return "COM" + std::to_string(port);
}

std::string PortWithDevice(int port, const std::string& device)
{
    return device.empty() ? PortName(port) : PortName(port) + " (" + device + ")";
}

std::string OpenFailureLine(int port, const SerialOs::OpenOutcome& outcome)
{
    const std::string name = PortWithDevice(port, outcome.device) + ": ";
    switch (outcome.access) {
    case PortAccess::NoPermission:
        return name + "brak uprawnień; " + PermissionFix(outcome.group) + ".";
    case PortAccess::Held:
        return name + "zajęty przez inny program; zamknij ten program i spróbuj ponownie.";
    case PortAccess::Failed:
        return name + "nie można otworzyć (błąd systemu " + std::to_string(outcome.systemError) + ").";
    case PortAccess::Usable:
    case PortAccess::Missing:
        break;
    }
    return {};
}
