#include "PortReport.h"

// The serial layer asks the driver for low latency whenever it opens a port.
const char* LatencyTimerRemedy()
{
    return "na czas pracy z portem program ustawia 1 ms";
}
