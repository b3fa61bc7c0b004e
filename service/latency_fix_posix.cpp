#include "LatencyFix.h"

#include <filesystem>

namespace Service {

// The serial layer already asks the driver for low latency; where the replies still come
// late, the adapter's own setting is what is left to look at.
std::string LatencyTimerFix(const std::string& device)
{
    const std::string name = std::filesystem::path(device).filename().string();
    return "sprawdź /sys/bus/usb-serial/devices/" + name + "/latency_timer i ustaw 1 (jako root: echo 1 > …) albo " +
           "setserial " + device + " low_latency";
}

}  // namespace Service
