#include "LatencyFix.h"

namespace Service {

// Windows keeps an FTDI adapter's latency timer among the port's settings, which only the
// user changes.
std::string LatencyTimerFix(const std::string&)
{
    return "w Menedżerze urządzeń: Porty (COM i LPT), Właściwości portu, Ustawienia portu, Zaawansowane, "
           "Latency Timer (ms) = 1";
}

}  // namespace Service
