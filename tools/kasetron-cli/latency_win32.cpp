#include "PortReport.h"

// Windows keeps FTDI's latency timer in the device's settings, which only the user changes.
const char* LatencyTimerRemedy()
{
    return "zmniejsz je do 1 ms w Menedżerze urządzeń (Właściwości portu, Ustawienia portu, Zaawansowane, "
           "Latency Timer)";
}
