#pragma once

// What "O programie…" says, in both windows: the program's version, the built-in firmware
// image (its version, size, SHA-256, and whether it is the stand-in), where the service journal
// is, and where the guide is. UTF-8, one line each.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "FirmwareImage.h"

std::vector<std::string> AboutLines(std::span<const std::uint8_t> image = BuiltInImage());
