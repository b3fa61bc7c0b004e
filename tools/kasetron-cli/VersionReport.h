#pragma once

// What `kasetron-cli --version` prints: the tool's version, and the firmware image built
// into it (its version, size and SHA-256), so support can tell which firmware a copy carries.

#include <cstdint>
#include <ostream>
#include <span>

void PrintVersion(std::span<const std::uint8_t> image, bool json, std::ostream& out);
