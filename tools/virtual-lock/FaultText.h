#pragma once

#include <optional>
#include <string_view>

#include "LockModel.h"

// The command line's way to script a fault:
//
//   KIND[=MS][@CMD[:BLOCK]][+SKIP][*COUNT]
//
// KIND is one of nak, silence, bad-crc, length4, length133, short, extra, garbage, delay,
// hangup; delay needs =MS (milliseconds) and no other kind takes it. CMD is the command byte
// in hex (any command when left out); BLOCK, only with 59, the upgrade block number in
// decimal. SKIP matching requests pass first (default 0), then COUNT get the fault
// (default 1). Examples: nak@6b, silence@4d*2, delay=500@6b, nak@59:5, bad-crc+1*2.
std::optional<VirtualLockFault> ParseFault(std::string_view text);
