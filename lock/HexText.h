#pragma once

// Bytes as the tools print and take them: "00 05 4D B2 A5".

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

std::string HexBytes(std::span<const std::uint8_t> bytes);
// The lock's device word as the tools show it: "0x0041".
std::string DeviceWordText(std::uint16_t word);
// Pairs of hex digits, white space anywhere between pairs; nothing for anything else.
std::optional<std::vector<std::uint8_t>> ParseHexBytes(std::string_view text);
