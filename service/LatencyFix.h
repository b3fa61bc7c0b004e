#pragma once

// What lowers a USB adapter's latency timer, the usual reason a lock's replies come late; one
// file per platform (latency_fix_posix.cpp, latency_fix_win32.cpp).

#include <string>

namespace Service {

// The fix for the adapter behind `device` ("/dev/ttyUSB0", "\\.\COM3").
std::string LatencyTimerFix(const std::string& device);

}  // namespace Service
